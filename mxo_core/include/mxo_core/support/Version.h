#pragma once

namespace mxo
{

/** This build's version ("major.minor.patch"), the project's as CMake declares it: the one the
    plug-ins tell their hosts and the Fenlo's hello carries. */
const char* version() noexcept;

} // namespace mxo
