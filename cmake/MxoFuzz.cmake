# MXO_FUZZ: the fuzz build (`make fuzz`, clang only). Every target is compiled with libFuzzer's
# coverage instrumentation, JUCE included, so that the fuzzers see into JUCE's JSON reader; the
# fuzz programs themselves link libFuzzer's main (fuzz/CMakeLists.txt).
option(MXO_FUZZ "Build the fuzz targets as libFuzzer programs (clang)" OFF)

if(MXO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "MXO_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
