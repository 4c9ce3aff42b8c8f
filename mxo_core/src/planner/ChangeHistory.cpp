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
        auto* object = new juce::DynamicObject();
        for (const auto& [id, s] : settings)
            object->setProperty (id, toVar (s));
        return juce::var (object);
    }

    // Each member that reads as chain settings; the others are left out.
    std::map<juce::String, ChainSettings> readSettingsMap (const juce::var& value)
    {
        std::map<juce::String, ChainSettings> result;
        if (auto* object = value.getDynamicObject())
            for (const auto& member : object->getProperties())
                if (ChainSettings s; fromVar (member.value, s).wasOk())
                    result[member.name.toString()] = s;
        return result;
    }

    juce::var editToVar (const PluginEdit& edit)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("trackId", edit.trackId);
        object->setProperty ("pluginId", edit.pluginId);
        object->setProperty ("pluginName", edit.pluginName);
        object->setProperty ("index", edit.index);
        object->setProperty ("steps", edit.steps);
        object->setProperty ("parameterId", edit.parameterId);
        object->setProperty ("name", edit.name);
        object->setProperty ("before", static_cast<double> (edit.before));
        object->setProperty ("after", static_cast<double> (edit.after));
        object->setProperty ("beforeText", edit.beforeText);
        object->setProperty ("afterText", edit.afterText);
        return juce::var (object);
    }

    PluginEdit editFromVar (const juce::var& value)
    {
        PluginEdit edit;
        edit.trackId = value["trackId"].toString();
        edit.pluginId = value["pluginId"].toString();
        edit.pluginName = value["pluginName"].toString();
        edit.index = detail::toInt32 (value["index"]);
        edit.steps = detail::toInt32 (value["steps"]);
        edit.parameterId = value["parameterId"].toString();
        edit.name = value["name"].toString();
        edit.before = detail::toFloat (detail::toDouble (value["before"]));
        edit.after = detail::toFloat (detail::toDouble (value["after"]));
        edit.beforeText = value["beforeText"].toString();
        edit.afterText = value["afterText"].toString();
        return edit;
    }

    juce::var presetToVar (const PluginPresetEdit& preset)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("trackId", preset.trackId);
        object->setProperty ("pluginId", preset.pluginId);
        object->setProperty ("pluginName", preset.pluginName);
        object->setProperty ("preset", preset.preset);
        return juce::var (object);
    }

    PluginPresetEdit presetFromVar (const juce::var& value)
    {
        return { value["trackId"].toString(), value["pluginId"].toString(), value["pluginName"].toString(), value["preset"].toString() };
    }

    juce::var recordToVar (const ChangeRecord& r)
    {
        juce::Array<juce::var> edits, presets;
        for (const auto& edit : r.pluginEdits)
            edits.add (editToVar (edit));
        for (const auto& preset : r.pluginPresets)
            presets.add (presetToVar (preset));

        auto* names = new juce::DynamicObject();
        for (const auto& [id, name] : r.trackNames)
            names->setProperty (id, name);

        auto* object = new juce::DynamicObject();
        object->setProperty ("requestId", r.requestId);
        object->setProperty ("pluginEdits", edits);
        object->setProperty ("pluginPresets", presets);
        object->setProperty ("changeId", r.changeId);
        object->setProperty ("timeMs", r.timeMs);
        object->setProperty ("label", r.label);
        object->setProperty ("trackNames", juce::var (names));
        object->setProperty ("before", settingsMap (r.before));
        object->setProperty ("after", settingsMap (r.after));
        object->setProperty ("origin", r.origin == ChangeOrigin::User ? "user" : "vorta");
        object->setProperty ("proposalId", r.proposalId);
        object->setProperty ("undone", r.undone);
        return juce::var (object);
    }

    ChangeRecord recordFromVar (const juce::var& item)
    {
        ChangeRecord r;
        r.changeId = item["changeId"].toString();
        r.label = item["label"].toString();
        r.proposalId = item["proposalId"].toString();
        r.requestId = item["requestId"].toString();
        r.timeMs = detail::toInt64 (item["timeMs"]);
        r.origin = item["origin"].toString() == "user" ? ChangeOrigin::User : ChangeOrigin::Vorta;
        r.undone = detail::toBool (item["undone"]);
        if (auto* names = item["trackNames"].getDynamicObject())
            for (const auto& member : names->getProperties())
                r.trackNames[member.name.toString()] = member.value.toString();
        if (const auto* edits = item["pluginEdits"].getArray())
            for (const auto& edit : *edits)
                r.pluginEdits.push_back (editFromVar (edit));
        if (const auto* presets = item["pluginPresets"].getArray())
            for (const auto& preset : *presets)
                r.pluginPresets.push_back (presetFromVar (preset));
        r.before = readSettingsMap (item["before"]);
        r.after = readSettingsMap (item["after"]);
        return r;
    }
} // namespace

juce::String ChangeHistory::add (ChangeRecord record)
{
    if (record.changeId.isEmpty())
        record.changeId = "chg_" + privateFiles::randomHex (6);
    if (record.timeMs == 0)
        record.timeMs = juce::Time::currentTimeMillis();

    auto id = record.changeId;
    records.push_back (std::move (record));
    if ((int) records.size() > maxRecords)
        records.erase (records.begin(), records.end() - maxRecords);
    return id;
}

void ChangeHistory::updateAfter (const juce::String& changeId, const juce::String& fenloId, const ChainSettings& settings, juce::int64 timeMs)
{
    for (auto& r : records)
    {
        if (r.changeId == changeId)
        {
            r.after[fenloId] = settings;
            r.timeMs = timeMs;
        }
    }
}

void ChangeHistory::markUndone (const juce::String& changeId)
{
    for (auto& r : records)
        if (r.changeId == changeId)
            r.undone = true;
}

juce::var ChangeHistory::toVar() const
{
    juce::Array<juce::var> list;
    for (const auto& r : records)
        list.add (recordToVar (r));

    auto* top = new juce::DynamicObject();
    top->setProperty ("version", 1);
    top->setProperty ("records", list);
    return juce::var (top);
}

void ChangeHistory::restoreFrom (const juce::var& saved)
{
    records.clear();
    const auto* list = saved["records"].getArray();
    if (list == nullptr || detail::toInt32 (saved["version"]) != 1 || list->isEmpty())
        return;

    for (const auto& item : *list)
        if (auto r = recordFromVar (item); r.changeId.isNotEmpty())
            records.push_back (std::move (r));
}

const ChangeRecord* ChangeHistory::find (const juce::String& changeId) const
{
    for (const auto& r : records)
        if (r.changeId == changeId)
            return &r;
    return nullptr;
}

} // namespace mxo
