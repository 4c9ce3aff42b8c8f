// The Vorta's side of the saved chats: when the open chat is written, and the page's list, open
// and new-chat operations.
#include "ChatSaving.h"
#include "VortaProcessor.h"

#include <mxo_core/support/Log.h>

void VortaProcessor::saveChat()
{
    // Either way of getting here, by the timer or by a direct call, settles the pending save. With
    // the flag cleared and the timer stopped, the next change arms a full new delay.
    chatSavePending = false;
    chatSaveTimer.stop();
    const auto* session = services.getSession();
    if (session == nullptr)
        return;
    if (const auto error = mxo::chatSaving::save (*session, services.getChats()); error.isNotEmpty())
        mxo::log::write ("WARN ", "Couldn't save the chat: " + error);
}

void VortaProcessor::chatChanged()
{
    // Only the first change of a burst arms the timer, and later ones don't push it back: changes
    // at 0, 400 and 900 ms give one write at about 1000 ms.
    if (! chatSavePending)
    {
        chatSavePending = true;
        chatSaveTimer.start (1000);
    }
    ++stateRevision;
}

juce::var VortaProcessor::listChats()
{
    // The rows below come from the saved chats, so the open chat is written first to appear with
    // its latest messages.
    saveChat();
    juce::Array<juce::var> rows;
    const auto* session = services.getSession();
    for (const auto& row : services.getChats().list())
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", row.id);
        o->setProperty ("title", row.title.isEmpty() ? juce::String ("Untitled chat") : row.title);
        o->setProperty ("updatedAt", row.updatedMs);
        o->setProperty ("messageCount", row.messageCount);
        o->setProperty ("thisProject", session != nullptr && row.projectId == session->projectId);
        o->setProperty ("open", session != nullptr && row.id == session->chatId);
        rows.add (juce::var (o));
    }
    return rows;
}

bool VortaProcessor::openChat (const juce::String& chatId)
{
    auto* session = services.getSession();
    if (session == nullptr || session->busy)
        return false;
    // Nothing is reloaded for the chat already open, so its unsaved changes stay.
    if (chatId == session->chatId)
        return true;

    // Loading comes before anything is touched: an unreadable chat leaves the open one as it was.
    const auto chat = services.getChats().load (chatId);
    if (! chat.has_value())
    {
        mxo::log::write ("WARN ", "Chat " + chatId + " could not be read");
        return false;
    }

    saveChat();
    if (const auto opened = session->openChat (*chat); opened.failed())
    {
        mxo::log::write ("WARN ", "Chat " + chatId + " could not be opened: " + opened.getErrorMessage());
        return false;
    }
    return true;
}

bool VortaProcessor::newChat()
{
    auto* session = services.getSession();
    if (session == nullptr || session->busy)
        return false;
    saveChat();
    session->resetChat();
    // Raised by hand, this reaches chatChanged through the services, so the page's revision moves.
    if (session->onChange)
        session->onChange();
    return true;
}
