#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vortaUi
{

/** What the Vorta's editor needs of the web view that shows its page: the editor's own view is a
    web browser, a program without a display or a test puts something else in its place.
    Message thread. */
class PageView
{
public:
    virtual ~PageView() = default;

    /** The component the editor lays out over its whole area. */
    virtual juce::Component& getComponent() = 0;

    /** Opens the address in the view. */
    virtual void navigate (const juce::String& url) = 0;

    /** True from the first page that finished loading on. */
    virtual bool isPageLoaded() const = 0;

    /** True while the view is on screen. */
    virtual bool isPageVisible() const = 0;

    /** Pushes an event to the page. */
    virtual void emit (const juce::String& eventName, const juce::var& payload) = 0;
};

} // namespace vortaUi
