#pragma once

#include <juce_core/juce_core.h>

namespace mxo::paths
{

/** Suffixes of a saved chat's two files in the Chats folder: the chat and its list summary. */
inline constexpr const char* chatFileSuffix = ".chat.json";
inline constexpr const char* chatSummarySuffix = ".summary.json";

/** The per-user folder of all working files: MXO_APP_SUPPORT_DIR when it holds an absolute
    path, else "Brevant" in the user's application-support folder (~/Library/Application
    Support on macOS, JUCE's user application-data folder, ~/.config, on Linux). A relative
    MXO_APP_SUPPORT_DIR is ignored with one warning per process. In the default case the
    first call of the process moves a legacy "Mixora" folder into place when "Brevant" does
    not exist yet. Creates no folder; any thread. */
juce::File appSupport();

/** "Brevant" in the user's Logs folder: ~/Library/Logs on macOS; $XDG_STATE_HOME (when it
    holds an absolute path, else ~/.local/state) on Linux. Creates no folder. */
juce::File logsDir();

/** appSupport() / "Runtime" / "vortas": one announcement per running Vorta. */
juce::File vortasDir();

/** appSupport() / "Runtime" / "shm": the shared-memory channel files. */
juce::File sharedMemoryDir();

} // namespace mxo::paths
