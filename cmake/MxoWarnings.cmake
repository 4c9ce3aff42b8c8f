# Our own code compiles with every common warning as an error; JUCE's sources are compiled
# in mxo_juce without these flags and are seen by our code as system headers.
#
# MXO_STRICT_WARNINGS adds JUCE's recommended warnings (juce::juce_recommended_warning_flags, for
# GCC and for clang), errors as well. JUCE's list also switches a few warnings off that -Wall and
# -Wextra give us today; those switches are dropped, so the strict set only adds.
option(MXO_STRICT_WARNINGS "Add JUCE's recommended warning flags to our code" ON)
# Off only to count warnings over a whole build (`cmake --build <dir> -k 0`).
option(MXO_WARNINGS_AS_ERRORS "Make every warning in our code an error" ON)

# JUCE's switches-off that are dropped: what -Wall and -Wextra give today stays on.
set(MXO_JUCE_WARNINGS_OFF_DROPPED
    -Wno-implicit-fallthrough
    -Wno-maybe-uninitialized
    -Wno-ignored-qualifiers)

function(mxo_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${MXO_WARNINGS_AS_ERRORS}>:-Werror>)
    if(MXO_STRICT_WARNINGS)
        get_target_property(flags juce::juce_recommended_warning_flags INTERFACE_COMPILE_OPTIONS)
        list(REMOVE_ITEM flags ${MXO_JUCE_WARNINGS_OFF_DROPPED})
        target_compile_options(${target} PRIVATE ${flags})
    endif()
endfunction()
