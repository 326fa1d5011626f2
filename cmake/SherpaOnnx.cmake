# sherpa-onnx 1.13.8 C API and its ONNX Runtime: prebuilt shared libraries from the pinned
# npm tarball. No header ships with them; ours is zuv/platform/sherpa_onnx_c_api.hpp.
set(ZUV_SHERPA_DIR "${ZUV_DEPS_DIR}/sherpa-onnx-linux-x64-1.13.8")
foreach(lib libsherpa-onnx-c-api.so libonnxruntime.so)
  if(NOT EXISTS "${ZUV_SHERPA_DIR}/${lib}")
    message(FATAL_ERROR "missing ${ZUV_SHERPA_DIR}/${lib}: run scripts/setup.sh first")
  endif()
endforeach()

add_library(zuv::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(zuv::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ZUV_SHERPA_DIR}/libonnxruntime.so")
add_library(zuv::sherpa_onnx SHARED IMPORTED GLOBAL)
set_target_properties(zuv::sherpa_onnx PROPERTIES
  IMPORTED_LOCATION "${ZUV_SHERPA_DIR}/libsherpa-onnx-c-api.so"
  INTERFACE_LINK_LIBRARIES zuv::onnxruntime)
# CMake puts their directory into the build-tree rpath of every executable that links them.
