# AddressSanitizer and UndefinedBehaviorSanitizer for the test build: every target, JUCE included,
# so that a fault anywhere on a tested path is reported. UBSan stays recoverable at compile time
# so its suppressions file works; the tests' environment sets halt_on_error so a report still fails.
if(MXO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
endif()

# The sanitized build is a debug build (JUCE's assertions on) at -O1, so that the DSP tests
# do not crawl.
if(MXO_SANITIZE)
    set(CMAKE_C_FLAGS_DEBUG "-g -O1")
    set(CMAKE_CXX_FLAGS_DEBUG "-g -O1")
endif()
