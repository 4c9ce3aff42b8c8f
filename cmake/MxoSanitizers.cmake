# AddressSanitizer and UndefinedBehaviorSanitizer for the test build: every target, JUCE included,
# so that a fault anywhere on a tested path is reported. UBSan stays recoverable at compile time
# so its suppressions file works; the tests' environment sets halt_on_error so a report still fails.
if(MXO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer for the small build that runs the tests of the code that shares data between
# threads (the transports). It cannot be combined with AddressSanitizer.
option(MXO_TSAN "Build everything with ThreadSanitizer" OFF)
if(MXO_TSAN AND MXO_SANITIZE)
    message(FATAL_ERROR "MXO_TSAN and MXO_SANITIZE cannot be combined: ThreadSanitizer and AddressSanitizer "
        "exclude each other. Configure one build folder with each.")
endif()
if(MXO_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=thread)
endif()

# The sanitized builds are debug builds (JUCE's assertions on) at -O1, so that the DSP tests
# do not crawl.
if(MXO_SANITIZE OR MXO_TSAN)
    set(CMAKE_C_FLAGS_DEBUG "-g -O1")
    set(CMAKE_CXX_FLAGS_DEBUG "-g -O1")
endif()
