// The endpoint wrappers of CloudClient (declared with the client, client.hpp) with the records
// they answer: include this header to call them.
#pragma once

#include "zuv/app/account/account_analytics.hpp"
#include "zuv/app/cloud/account_records.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/cloud/device_records.hpp"
#include "zuv/app/cloud/privacy_records.hpp"
