# mxo_juce: JUCE's modules compiled once, in one static library that every library, plug-in,
# program and test links. JUCE modules are interface libraries whose sources would otherwise be
# compiled again in every target that links them. The modules are linked PRIVATE, so their
# sources land here only; their include directories and compile definitions (module flags and
# our configuration below) are re-exported to everything that links mxo_juce.

find_package(PkgConfig REQUIRED)
# Debian's JUCE drops the bundled codecs and zlib: juce_core and juce_audio_formats use the
# system libraries instead.
pkg_check_modules(MXO_JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg zlib)
find_package(CURL REQUIRED)

add_library(mxo_juce STATIC)

target_link_libraries(mxo_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_dsp
    PUBLIC
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        PkgConfig::MXO_JUCE_SYSTEM_LIBS
        CURL::libcurl)

target_compile_definitions(mxo_juce
    PRIVATE
        # The Fenlo hosts other plug-ins; the VST3 client wrapper then takes the SDK's
        # implementation from the hosting code compiled here.
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_AU=$<BOOL:${APPLE}>
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        # The Vorta's page: WebKit (WebKitGTK on Linux, run by JUCE in a child process).
        JUCE_WEB_BROWSER=1
        # HTTPS to the planning and account services; JUCE's own HTTP code on Linux also breaks
        # POST bodies (a stray line break before them).
        JUCE_USE_CURL=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        # Tests run the message loop for a while from the test thread.
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# JUCE loads WebKitGTK and GTK when a web view opens; it needs only their headers to compile.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_include_directories(mxo_juce SYSTEM PRIVATE
        $<TARGET_PROPERTY:juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(mxo_juce PRIVATE
        $<TARGET_PROPERTY:juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS,INTERFACE_COMPILE_OPTIONS>)
endif()

target_compile_definitions(mxo_juce INTERFACE
    $<TARGET_PROPERTY:mxo_juce,COMPILE_DEFINITIONS>)
target_include_directories(mxo_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:mxo_juce,INCLUDE_DIRECTORIES>)

set_target_properties(mxo_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden)

# The GUI modules are the longest compiles by far (juce_gui_basics alone takes two minutes at -O3)
# and run no audio code: in release builds they are optimised less, which halves their time.
option(MXO_FAST_JUCE_GUI_BUILD "Compile JUCE's GUI modules at -O1 in release builds" ON)
if(MXO_FAST_JUCE_GUI_BUILD)
    foreach(module IN ITEMS juce_gui_basics juce_graphics juce_gui_extra)
        set_source_files_properties("${JUCE_MODULES_DIR}/${module}/${module}.cpp"
            PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Release>:-O1>")
    endforeach()
endif()
