# The fuzz targets, shared by the libFuzzer build (this folder) and the replay tests
# (tests/fuzz), which build the same sources with a plain main that replays saved inputs.
#   bmp        the BMP reader, then a write and a second read, then the codec on small pictures
#   cells      the cell file reader followed by the decoder
#   roundtrip  encode, write, read, decode and BMP write/read of a picture built from the input
#   picture    the decoding of every picture format, then a PNG and a BMP write and read
set(QVX_FUZZ_TARGETS bmp cells roundtrip picture)
set(QVX_FUZZ_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The seed writer makes GIF, JPEG, TIFF, WebP, AVIF and HEIC files with the libraries' own writers.
find_package(GIF REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBP_SEED_WRITERS REQUIRED IMPORTED_TARGET libwebp libwebpmux libavif libheif)

# qvx_add_fuzz_executable(EXE TARGET [extra sources...]): the target's code as executable EXE.
function(qvx_add_fuzz_executable exe target)
  if(target STREQUAL "bmp")
    add_executable(${exe} ${QVX_FUZZ_DIR}/BmpReaderFuzzer.cpp ${ARGN})
    target_link_libraries(${exe} PRIVATE qvx_codec qvx_image)
  elseif(target STREQUAL "cells")
    add_executable(${exe} ${QVX_FUZZ_DIR}/CellFileFuzzer.cpp ${ARGN})
    target_link_libraries(${exe} PRIVATE qvx_cellfile)
  elseif(target STREQUAL "roundtrip")
    # The plain reference encoder of the codec tests is the oracle for the encoder.
    add_executable(${exe} ${QVX_FUZZ_DIR}/RoundTripFuzzer.cpp
                   ${PROJECT_SOURCE_DIR}/tests/codec/LiteralEncoder.cpp ${ARGN})
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests/codec)
    target_link_libraries(${exe} PRIVATE qvx_cellfile)
  elseif(target STREQUAL "picture")
    add_executable(${exe} ${QVX_FUZZ_DIR}/PictureFuzzer.cpp ${ARGN})
    target_link_libraries(${exe} PRIVATE qvx_image)
  else()
    message(FATAL_ERROR "unknown fuzz target ${target}")
  endif()
  target_sources(${exe} PRIVATE ${QVX_FUZZ_DIR}/FuzzSupport.cpp)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# qvx_add_fuzz_seed_writer(EXE): the program that writes the generated starting inputs.
function(qvx_add_fuzz_seed_writer exe)
  add_executable(${exe} ${QVX_FUZZ_DIR}/SeedWriter.cpp ${PROJECT_SOURCE_DIR}/tests/support/PictureWriters.cpp)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${exe} PRIVATE qvx_image GIF::GIF JPEG::JPEG TIFF::TIFF PkgConfig::WEBP_SEED_WRITERS)
endfunction()
