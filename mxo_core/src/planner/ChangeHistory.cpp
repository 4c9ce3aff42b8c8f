#include <mxo_core/planner/ChangeHistory.h>

#include <mxo_core/support/PrivateFiles.h>
#include <mxo_dsp/ChainSettingsJson.h>
#include <mxo_dsp/VarNumbers.h>

namespace mxo
{
namespace
{
    juce::var settingsMap (const std::map<juce::String, ChainSettings>& settings)
    {
        auto* o = new juce::DynamicObject();
        for (const auto& [id, s] : settings)
            o->setProperty (id, toVar (s));
        return juce::var (o);
    }

    std::map<juce::String, ChainSettings> readSettingsMap (const juce::var& value)
    {
        std::map<juce::String, ChainSettings> result;
        if (auto* o = value.getDynamicObject())
            for (const auto& p : o->getProperties())
                if (ChainSettings s; fromVar (p.value, s).wasOk())
                    result[p.name.toString()] = s;
        return result;
    }

    juce::Array<juce::var> arrayOf (const juce::var& value)
    {
        if (const auto* a = value.getArray())
            return *a;
        return {};
    }
} // namespace

juce::String ChangeHistory::add (ChangeRecord record)
{
    if (record.changeId.isEmpty())
        record.changeId = "chg_" + privateFiles::randomHex (6);
    if (record.timeMs == 0)
        record.timeMs = juce::Time::currentTimeMillis();

    const auto id = record.changeId;
    records.push_back (std::move (record));
    while ((int) records.size() > maxRecords)
        records.erase (records.begin());
    return id;
}

void ChangeHistory::updateAfter (const juce::String& changeId, const juce::String& fenloId, const ChainSettings& settings, juce::int64 timeMs)
{
    for (auto& r : records)
        if (r.changeId == changeId)
        {
            r.after[fenloId] = settings;
            r.timeMs = timeMs;
        }
}

juce::var ChangeHistory::toVar() const
{
    juce::Array<juce::var> list;
    for (const auto& r : records)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("changeId", r.changeId);
        o->setProperty ("timeMs", r.timeMs);
        o->setProperty ("label", r.label);
        o->setProperty ("origin", r.origin == ChangeRecord::Origin::user ? "user" : "vorta");
        o->setProperty ("proposalId", r.proposalId);
        o->setProperty ("undone", r.undone);
        auto* names = new juce::DynamicObject();
        for (const auto& [id, name] : r.trackNames)
            names->setProperty (id, name);
        o->setProperty ("trackNames", juce::var (names));
        o->setProperty ("requestId", r.requestId);
        o->setProperty ("pluginEdits", r.pluginEdits);
        o->setProperty ("pluginPresets", r.pluginPresets);
        o->setProperty ("before", settingsMap (r.before));
        o->setProperty ("after", settingsMap (r.after));
        list.add (juce::var (o));
    }

    auto* top = new juce::DynamicObject();
    top->setProperty ("version", 1);
    top->setProperty ("records", list);
    return juce::var (top);
}

void ChangeHistory::restoreFrom (const juce::var& value)
{
    records.clear();
    const auto* list = value["records"].getArray();
    if (detail::toInt32 (value["version"]) != 1 || list == nullptr)
        return;

    for (const auto& item : *list)
    {
        ChangeRecord r;
        r.changeId = item["changeId"].toString();
        if (r.changeId.isEmpty())
            continue;
        r.timeMs = detail::toInt64 (item["timeMs"]);
        r.label = item["label"].toString();
        r.origin = item["origin"].toString() == "user" ? ChangeRecord::Origin::user : ChangeRecord::Origin::vorta;
        r.proposalId = item["proposalId"].toString();
        r.undone = detail::toBool (item["undone"]);
        if (auto* names = item["trackNames"].getDynamicObject())
            for (const auto& p : names->getProperties())
                r.trackNames[p.name.toString()] = p.value.toString();
        r.requestId = item["requestId"].toString();
        r.pluginEdits = arrayOf (item["pluginEdits"]);
        r.pluginPresets = arrayOf (item["pluginPresets"]);
        r.before = readSettingsMap (item["before"]);
        r.after = readSettingsMap (item["after"]);
        records.push_back (std::move (r));
    }
}

} // namespace mxo
