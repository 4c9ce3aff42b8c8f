#pragma once

// The one item of the system's secret store that holds the Vorta's sign-in key, the same for
// every Vorta of the user on either platform.
namespace vorta::signInItem
{
constexpr const char* service = "com.brevant.vorta";
constexpr const char* account = "device-key";
constexpr const char* label = "Brevant Vorta sign-in";
constexpr const char* description = "Lets Brevant Vorta use your Brevant account";
} // namespace vorta::signInItem
