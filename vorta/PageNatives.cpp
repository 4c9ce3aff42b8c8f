// The page's native functions: how each reads its arguments and what it answers. They all run on

#include "PageJson.h"
// the message thread, one at a time, and answer before they return.
#include "PageNatives.h"

#include "PageState.h"
#include "VortaProcessor.h"

#include <mxo_core/support/Json.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/WebAddress.h>
#include <mxo_dsp/FrequencyAxis.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace vortaUi
{
namespace
{
    using Arguments = juce::Array<juce::var>;
    using Body = std::function<juce::var (const Arguments&)>;

    // Missing arguments read as void: the empty text, 0 and false.
    juce::String text (const Arguments& arguments, int index)
    {
        return arguments[index].toString();
    }

    // The conversion is juce::var's own, so a number other than 0 also reads as true.
    bool flag (const Arguments& arguments, int index)
    {
        return (bool) arguments[index];
    }

    // Cut toward zero like juce::var's reading, but a number beyond the range of an int takes the
    // nearest end of it rather than wrapping round: a huge amount is the largest, not the smallest.
    int integer (const Arguments& arguments, int index)
    {
        // The index operator returns a copy, which this const reference keeps alive to the end of
        // the function. An index past the end gives a void value.
        const auto& value = arguments[index];
        // Only doubles and 64-bit integers can lie outside the range of an int; everything else,
        // texts and void included, takes juce::var's own conversion.
        if (! value.isDouble() && ! value.isInt64())
            return (int) value;

        const auto number = (double) value;
        // NaN has to go first: it passes through clamp unchanged, and casting it to int is
        // undefined.
        if (std::isnan (number))
            return 0;
        // Clamping happens while the number is still a double, so the cast always fits: 3000000000
        // becomes 2147483647, -2.7 becomes -2. Both ends of the int range are exact as doubles.
        return (int) std::clamp (std::trunc (number), (double) std::numeric_limits<int>::min(),
                                 (double) std::numeric_limits<int>::max());
    }

    // The page waits on every call: the completion runs once whatever happens inside.
    mxo::web::NativeFunction answering (const juce::String& name, Body body, juce::var refused)
    {
        // The closure owns its name, body and refusal, because it outlives the table it was built
        // from.
        return [name, body = std::move (body), refused = std::move (refused)] (const Arguments& arguments,
                                                                            mxo::web::NativeFunctionCompletion completion) {
            // Starts as the refusal, so a body that throws before the assignment below leaves that
            // as the answer.
            auto result = refused;
            try
            {
                result = body (arguments);
            }
            catch (const std::exception& e)
            {
                mxo::log::write ("ERROR", name + " failed: " + e.what());
            }
            catch (...)
            {
                mxo::log::write ("ERROR", name + " failed");
            }
            // Called after the try block, so an exception from the completion is not logged as a
            // failure of the body and can't lead to a second call. An empty completion is skipped,
            // as calling it would throw.
            if (completion)
                completion (std::move (result));
        };
    }

    // A planner-session action: refused once the session has gone.
    Body withSession (VortaProcessor& processor, std::function<bool (mxo::PlannerSession&, const Arguments&)> action)
    {
        // The session is looked up at each call and not captured, since it may be gone by then.
        // The processor is captured by reference and must outlive the function.
        return [&processor, action = std::move (action)] (const Arguments& arguments) -> juce::var {
            auto* session = processor.getSession();
            return session != nullptr && action (*session, arguments);
        };
    }

    // An account action: refused without an account (a token in config.json).
    Body withAccount (VortaProcessor& processor, std::function<void (mxo::VortaAccount&)> action)
    {
        return [&processor, action = std::move (action)] (const Arguments&) -> juce::var {
            auto* account = processor.getAccount();
            if (account == nullptr)
                return false;
            // The action returns nothing, so the true below means only that it ran without
            // throwing, not that a sign-in succeeded.
            action (*account);
            return true;
        };
    }

    juce::String accountPage (VortaProcessor& processor)
    {
        return processor.getSiteUrl() + "/account";
    }

    // Addresses the services send may point anywhere; an unsafe one gives way to the site's own page.
    void openFromNetwork (VortaProcessor& processor, const juce::String& url, const juce::String& what)
    {
        // The address is checked here, at the moment of opening, so callers can pass on what the
        // service sent as it is.
        if (mxo::web::isSafePageFromNetwork (url))
        {
            processor.openPage (url);
            return;
        }

        // The warning names the kind of page but leaves the address itself out of the log.
        mxo::log::write ("WARN ", "Not opening the " + what
                                      + " page the service gave: only https addresses (or http on this computer) are opened");
        processor.openPage (accountPage (processor));
    }

    // The page's times are doubles (milliseconds since the epoch), whatever the store read.
    juce::var chatRows (VortaProcessor& processor)
    {
        // The rows are shared objects, so setting the property changes them in place and the same
        // array is returned. A row that is no object is skipped, a row without the time gets 0,
        // and a result that is no array passes through unchanged.
        auto rows = processor.listChats();
        if (auto* list = rows.getArray())
            for (auto& row : *list)
                if (auto* object = row.getDynamicObject())
                    object->setProperty ("updatedAt", (double) row["updatedAt"]);
        return rows;
    }

    juce::var curveAxis()
    {
        // The unique_ptr holds the object until the var takes over its ownership, so nothing leaks
        // if building the array throws.
        auto axis = std::make_unique<juce::DynamicObject>();
        axis->setProperty ("frequenciesHz", mxo::json::toArray (mxo::frequencyAxis::displayFrequencies()));
        return juce::var (axis.release());
    }
} // namespace

// Makes the same choice as openFromNetwork, but only returns the address: it opens nothing and
// logs nothing.
juce::String topUpPage (VortaProcessor& processor)
{
    const auto& given = processor.getServiceStatus().getTopUpUrl();
    return mxo::web::isSafePageFromNetwork (given) ? given : accountPage (processor);
}

std::vector<std::pair<juce::String, mxo::web::NativeFunction>> nativeFunctions (VortaProcessor& processor)
{
    using Session = mxo::PlannerSession;
    using Account = mxo::VortaAccount;
    // The lambdas below that capture this alias by reference refer to the processor itself, so
    // they stay valid after this function returns, for as long as the processor lives.
    auto& p = processor;

    // Each with what it answers should it fail inside: nothing for what only reads, else a refusal.
    const juce::var refused (false), none, noChats (juce::Array<juce::var> {});
    const struct
    {
        // Serves twice: as the name the function is registered under and as the start of its error
        // log lines.
        const char* name;
        Body body;
        // Refers to one of the three locals above, which outlive the table; answering takes its
        // own copy.
        const juce::var& failed;
    } table[] = {
        { "mxo_getCurveAxis", [] (const Arguments&) { return curveAxis(); }, none },
        { "mxo_getState", [&p] (const Arguments&) { return buildState (p); }, none },
        { "mxo_sendCommand", withSession (p, [] (Session& s, const Arguments& a) { return s.sendCommand (text (a, 0)); }), refused },
        { "mxo_answerQuestion",
          withSession (p, [] (Session& s, const Arguments& a) { return s.answerQuestion (text (a, 0), text (a, 1)); }), refused },
        { "mxo_applyProposal", withSession (p, [] (Session& s, const Arguments& a) { return s.applyProposal (text (a, 0)); }),
          refused },
        { "mxo_cancelProposal", withSession (p, [] (Session& s, const Arguments& a) { return s.cancelProposal (text (a, 0)); }),
          refused },
        { "mxo_setAudition",
          withSession (p, [] (Session& s, const Arguments& a) { return s.setAudition (text (a, 0), flag (a, 1)); }), refused },
        { "mxo_setMoveEnabled",
          withSession (p, [] (Session& s, const Arguments& a) { return s.setMoveEnabled (text (a, 0), integer (a, 1), flag (a, 2)); }),
          refused },
        { "mxo_setProposalAmount",
          withSession (p, [] (Session& s, const Arguments& a) { return s.setProposalAmount (text (a, 0), integer (a, 1)); }),
          refused },
        { "mxo_undo", withSession (p, [] (Session& s, const Arguments& a) { return s.undo (text (a, 0)); }), refused },
        { "mxo_selectTrack",
          [&p] (const Arguments& a) {
              // The answer is true whatever the id was: it confirms the call, not that such a
              // track exists.
              p.selectTrack (text (a, 0));
              return juce::var (true);
          },
          refused },
        { "mxo_getLastRequestPayload",
          [&p] (const Arguments&) {
              // The page gets null both without a session and when the last payload is empty, and
              // can't tell the two apart.
              const auto* session = p.getSession();
              return session != nullptr ? textOrNull (session->lastRequestPayload) : juce::var();
          },
          none },
        { "mxo_signIn", withAccount (p, [] (Account& account) { account.startSignIn(); }), refused },
        { "mxo_cancelSignIn", withAccount (p, [] (Account& account) { account.cancelSignIn(); }), refused },
        { "mxo_signOut", withAccount (p, [] (Account& account) { account.signOut(); }), refused },
        { "mxo_openSignInPage",
          withAccount (p,
                       [&p] (Account& account) {
                           // Without an address nothing is opened, yet the answer is still true,
                           // because the account was there.
                           if (const auto& page = account.getCode().verificationUriComplete; page.isNotEmpty())
                               openFromNetwork (p, page, "sign-in");
                       }),
          refused },
        { "mxo_openTopUp",
          [&p] (const Arguments&) {
              // An empty address goes straight to the account page without a warning; a given one
              // that fails the check ends on the same page, but is logged.
              if (const auto& given = p.getServiceStatus().getTopUpUrl(); given.isNotEmpty())
                  openFromNetwork (p, given, "top-up");
              else
                  p.openPage (accountPage (p));
              return juce::var (true);
          },
          refused },
        { "mxo_listChats", [&p] (const Arguments&) { return chatRows (p); }, noChats },
        { "mxo_openChat", [&p] (const Arguments& a) { return juce::var (p.openChat (text (a, 0))); }, refused },
        { "mxo_newChat", [&p] (const Arguments&) { return juce::var (p.newChat()); }, refused },
    };

    std::vector<std::pair<juce::String, mxo::web::NativeFunction>> functions;
    // Every entry is wrapped here, so a function added to the table gets the exception handling
    // and the single completion without code of its own.
    for (const auto& f : table)
        functions.emplace_back (f.name, answering (f.name, f.body, f.failed));
    return functions;
}

} // namespace vortaUi
