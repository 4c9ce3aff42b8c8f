# mxo_use_static_tls_in_wrapper(<plugin>): JUCE's VST3 wrapper keeps a thread-local flag that it
# sets on the audio thread whenever the host changes a parameter. In a library loaded with dlopen,
# glibc allocates each thread's copy of such a variable on its first use, so the first parameter
# change on an audio thread allocated there. In the initial-exec model the variable lives in the
# static block glibc reserves when the library is loaded, and nothing is allocated later.
function(mxo_use_static_tls_in_wrapper plugin)
    if(NOT APPLE AND TARGET ${plugin}_VST3)
        target_compile_options(${plugin}_VST3 PRIVATE -ftls-model=initial-exec)
    endif()
endfunction()
