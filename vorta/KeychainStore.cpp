/*
 * Stores, reads and deletes a single secret text through the macOS Security framework. Loading,
 * saving and removing start from the same item query, add what the operation needs to it, and turn
 * the returned status into an optional key or an error text that is empty on success. Nothing is
 * remembered between calls, so each one asks the Keychain afresh. Core Foundation references sit
 * in a small owning wrapper, which releases them on every return path.
 */
#include "KeychainStore.h"
#include "SignInItem.h"

#include <mxo_core/support/Log.h>

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <utility>

namespace vorta
{
namespace
{
    // Service and account are part of the item's address: after a change to either, a key saved
    // earlier is no longer found. Label and description are not searched by.
    constexpr auto serviceName = signInItem::service;
    constexpr auto accountName = signInItem::account;
    constexpr auto itemLabel = signInItem::label;
    constexpr auto itemDescription = signInItem::description;

    // One owned Core Foundation reference (a Create or Copy result), released with its owner.
    template <typename Ref>
    class Owned
    {
    public:
        // Takes over the reference without retaining it, so a reference from a Get function must
        // not be passed here: it would be released once too often.
        explicit Owned (Ref r = nullptr) noexcept : ref (r) {}
        ~Owned()
        {
            if (ref != nullptr)
                CFRelease (ref);
        }

        // The source is left null, so its destructor releases nothing. Copying is deleted because
        // two owners would release the same reference twice.
        Owned (Owned&& other) noexcept : ref (std::exchange (other.ref, nullptr)) {}
        Owned (const Owned&) = delete;
        Owned& operator= (const Owned&) = delete;
        Owned& operator= (Owned&&) = delete;

        Ref get() const noexcept { return ref; }

    private:
        Ref ref;
    };

    Owned<CFStringRef> text (const char* utf8)
    {
        return Owned<CFStringRef> (CFStringCreateWithCString (kCFAllocatorDefault, utf8, kCFStringEncodingUTF8));
    }

    Owned<CFMutableDictionaryRef> dictionary()
    {
        // The type callbacks make the dictionary retain and release its entries; the capacity of 0
        // sets no limit on their number.
        return Owned<CFMutableDictionaryRef> (
            CFDictionaryCreateMutable (kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    }

    // Class, service and account: what every operation addresses the one item by. The dictionary
    // retains the texts it is given.
    Owned<CFMutableDictionaryRef> itemQuery()
    {
        auto query = dictionary();
        const auto service = text (serviceName);
        const auto account = text (accountName);
        CFDictionarySetValue (query.get(), kSecClass, kSecClassGenericPassword);
        CFDictionarySetValue (query.get(), kSecAttrService, service.get());
        CFDictionarySetValue (query.get(), kSecAttrAccount, account.get());
        return query;
    }

    // The key's UTF-8 bytes without a terminator.
    Owned<CFDataRef> dataOf (const juce::String& key)
    {
        // The length counts bytes, not characters: a key of one "é" gives 2. CFDataCreate copies
        // them, so the data doesn't depend on the key's lifetime.
        return Owned<CFDataRef> (CFDataCreate (kCFAllocatorDefault, reinterpret_cast<const UInt8*> (key.toRawUTF8()),
                                               static_cast<CFIndex> (key.getNumBytesAsUTF8())));
    }
} // namespace

std::optional<juce::String> KeychainStore::load()
{
    const auto query = itemQuery();
    CFDictionarySetValue (query.get(), kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue (query.get(), kSecMatchLimit, kSecMatchLimitOne);

    CFTypeRef result = nullptr;
    const auto status = SecItemCopyMatching (query.get(), &result);
    // A Copy call hands over its result, so it gets its owner before the first return below.
    const Owned<CFTypeRef> owned (result);

    if (status == errSecItemNotFound)
        return std::nullopt;

    // The type is checked before the cast, since the result arrives as an untyped reference.
    if (status == errSecSuccess && result != nullptr && CFGetTypeID (result) == CFDataGetTypeID())
    {
        const auto data = static_cast<CFDataRef> (result);
        const auto numBytes = static_cast<int> (CFDataGetLength (data));
        // Empty data is an empty key, a result of its own.
        if (numBytes == 0)
            return juce::String();
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (CFDataGetBytePtr (data)), numBytes);
    }

    mxo::log::write ("WARN ", "Reading the Vorta's sign-in from the Keychain failed: " + describe (status));
    return std::nullopt;
}

juce::String KeychainStore::save (const juce::String& key)
{
    const auto query = itemQuery();
    const auto data = dataOf (key);

    OSStatus status = errSecSuccess;
    // With a null result pointer this only asks whether the item exists. Any status but success
    // leads to the add, whose own status is then the one reported.
    if (SecItemCopyMatching (query.get(), nullptr) == errSecSuccess)
    {
        // Only the data changes: the label and description stay those of the first add.
        const auto changes = dictionary();
        CFDictionarySetValue (changes.get(), kSecValueData, data.get());
        // The query says which item to change and the second dictionary what to change, so the new
        // data must stay out of the query here.
        status = SecItemUpdate (query.get(), changes.get());
    }
    else
    {
        const auto label = text (itemLabel);
        const auto description = text (itemDescription);
        CFDictionarySetValue (query.get(), kSecValueData, data.get());
        CFDictionarySetValue (query.get(), kSecAttrLabel, label.get());
        CFDictionarySetValue (query.get(), kSecAttrDescription, description.get());
        status = SecItemAdd (query.get(), nullptr);
    }

    return status == errSecSuccess ? juce::String() : describe (status);
}

juce::String KeychainStore::remove()
{
    const auto status = SecItemDelete (itemQuery().get());
    // A missing item counts as removed.
    return status == errSecSuccess || status == errSecItemNotFound ? juce::String() : describe (status);
}

juce::String KeychainStore::describe (std::int32_t status)
{
    const Owned<CFStringRef> message (SecCopyErrorMessageString (static_cast<OSStatus> (status), nullptr));
    if (message.get() != nullptr)
        return juce::String::fromCFString (message.get()) + " (" + juce::String (status) + ")";

    return "Keychain error " + juce::String (status);
}

} // namespace vorta
