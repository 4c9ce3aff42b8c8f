# Our own code compiles with every common warning as an error; JUCE's sources are compiled
# in mxo_juce without these flags and are seen by our code as system headers.
function(mxo_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
