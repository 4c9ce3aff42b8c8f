#include "LibraryDocuments.h"

#include <mxo_core/support/Json.h>

#include <MxoLibraryData.h>

namespace mxo
{

std::vector<std::pair<juce::String, juce::String>> libraryDocuments()
{
    std::vector<std::pair<juce::String, juce::String>> documents;
    for (int i = 0; i < MxoLibraryData::namedResourceListSize; ++i)
    {
        int size = 0;
        if (const auto* data = MxoLibraryData::getNamedResource (MxoLibraryData::namedResourceList[i], size))
            documents.emplace_back (MxoLibraryData::getNamedResourceOriginalFilename (MxoLibraryData::namedResourceList[i]),
                                    json::textFromBytes (data, (size_t) size));
    }
    return documents;
}

} // namespace mxo
