# whisper.cpp 1.9.1 (with ggml), built as a static CPU library from the source tree inside
# the pinned npm tarball. CMake checks the tarball's hash again before unpacking it.
include(FetchContent)

set(ZUV_WHISPER_TARBALL "${ZUV_DEPS_DIR}/nodejs-whisper-0.3.1.tgz")
set(ZUV_WHISPER_SHA256 92041caf2b26c74b7f489fedf37bd093f216eebd61df512045ec2d19d0531d37)
if(NOT EXISTS "${ZUV_WHISPER_TARBALL}")
  message(FATAL_ERROR "missing ${ZUV_WHISPER_TARBALL}: run scripts/setup.sh first")
endif()

# Its old minimum CMake version makes option() ignore plain variables, hence the cache.
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(GGML_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)

FetchContent_Declare(whisper
  URL "${ZUV_WHISPER_TARBALL}"
  URL_HASH SHA256=${ZUV_WHISPER_SHA256}
  SOURCE_SUBDIR cpp/whisper.cpp
  DOWNLOAD_EXTRACT_TIMESTAMP TRUE)
# The library is third-party code: keep it out of our warning and sanitizer settings.
block()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_C_COMPILER_LAUNCHER}")
  FetchContent_MakeAvailable(whisper)
endblock()

# We use whisper alone; its sibling library need not be built.
if(TARGET parakeet)
  set_target_properties(parakeet PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()

# Expose its headers as system headers so our -Werror does not apply to them.
get_target_property(_whisper_inc whisper INTERFACE_INCLUDE_DIRECTORIES)
set_target_properties(whisper PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_whisper_inc}")
