# Runs CheckIncludes.cmake over small trees, one include each, and expects it to reject exactly
# the forbidden edges, naming the file and line.
#   cmake -DMXO_WORK_DIR=<scratch folder> -P CheckerCases.cmake

cmake_minimum_required(VERSION 3.22)

set(checker "${CMAKE_CURRENT_LIST_DIR}/CheckIncludes.cmake")
# Files the includes below can find.
set(present
    mxo_dsp/src/Local.h
    mxo_core/include/mxo_core/support/Json.h
    mxo_core/include/mxo_core/discovery/VortaDirectory.h
    mxo_core/include/mxo_core/transport/SocketServer.h
    mxo_hosting/include/mxo_hosting/SlotRack.h
    fenlo/FenloProcessor.h
    fenlo/NoteParameters.h
    fenlo_midi/FenloMidiProcessor.h
    vorta/VortaProcessor.h)

# <file that includes>|<include>|<expected: pass or fail>
set(cases
    "mxo_dsp/src/A.cpp|<juce_dsp/juce_dsp.h>|pass"
    "mxo_dsp/src/A.cpp|\"Local.h\"|pass"
    "mxo_dsp/src/A.cpp|<sys/mman.h>|pass"
    "mxo_dsp/src/A.cpp|<juce_audio_processors/juce_audio_processors.h>|fail"
    "mxo_dsp/include/mxo_dsp/A.h|<mxo_core/support/Json.h>|fail"
    "mxo_core/src/transport/A.cpp|<mxo_core/discovery/VortaDirectory.h>|pass"
    "mxo_core/src/protocol/A.cpp|<mxo_core/transport/SocketServer.h>|fail"
    "mxo_core/src/planner/A.cpp|<mxo_core/support/Json.h>|pass"
    "mxo_core/src/planner/A.cpp|<mxo_core/discovery/VortaDirectory.h>|fail"
    "mxo_core/src/planner/A.cpp|<mxo_dsp/ChainSettings.h>|pass"
    "mxo_core/src/planner/A.cpp|<mxo_dsp/FenloChain.h>|fail"
    "mxo_core/include/mxo_core/planner/A.h|<juce_events/juce_events.h>|pass"
    "mxo_core/include/mxo_core/planner/A.h|<juce_gui_basics/juce_gui_basics.h>|fail"
    "mxo_core/src/planner/A.cpp|<juce_audio_processors/juce_audio_processors.h>|fail"
    "mxo_core/src/support/A.cpp|<mxo_hosting/SlotRack.h>|fail"
    "fenlo/A.cpp|<mxo_hosting/SlotRack.h>|pass"
    "vorta/A.cpp|<mxo_hosting/SlotRack.h>|fail"
    "fenlo/A.cpp|\"VortaProcessor.h\"|fail"
    "vorta/A.cpp|\"../fenlo/FenloProcessor.h\"|fail"
    "mxo_hosting/src/A.cpp|<FenloProcessor.h>|fail"
    "fenlo_midi/A.cpp|\"NoteParameters.h\"|pass"
    "fenlo_midi/A.cpp|<NoteParameters.h>|pass"
    "fenlo_midi/A.cpp|\"FenloProcessor.h\"|fail"
    "fenlo/A.cpp|\"FenloMidiProcessor.h\"|fail"
    "host/A.cpp|\"../vorta/VortaProcessor.h\"|pass")

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
    math(EXPR index "${index} + 1")
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 file)
    list(GET fields 1 include)
    list(GET fields 2 expected)

    set(tree "${MXO_WORK_DIR}/case${index}")
    file(REMOVE_RECURSE "${tree}")
    foreach(path IN LISTS present)
        file(WRITE "${tree}/${path}" "#pragma once\n")
    endforeach()
    # The include on line 3, after a line that only mentions one.
    file(WRITE "${tree}/${file}" "// #include <mxo_hosting/SlotRack.h>\n#pragma once\n#include ${include}\n")

    execute_process(COMMAND "${CMAKE_COMMAND}" -DMXO_ROOT=${tree} -P "${checker}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(expected STREQUAL "pass" AND NOT result EQUAL 0)
        list(APPEND failures "${file} including ${include} was rejected:\n${output}")
    elseif(expected STREQUAL "fail")
        if(result EQUAL 0)
            list(APPEND failures "${file} including ${include} was accepted")
        elseif(NOT output MATCHES "${file}:3: includes")
            list(APPEND failures "${file} including ${include}: the report does not name ${file}:3:\n${output}")
        endif()
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n" report)
    message(FATAL_ERROR "${report}")
endif()
