# Third-party libraries: Debian's packages, plus whisper.cpp and sherpa-onnx from the
# pinned tarballs that scripts/setup.sh verified into ZUV_DEPS_DIR.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

include(Whisper)
include(SherpaOnnx)
