#include "SecretServiceStore.h"
#include "SignInItem.h"

#include <mxo_core/support/Log.h>

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace vorta
{
namespace
{
    constexpr auto serviceName = signInItem::service;
    constexpr auto accountName = signInItem::account;
    constexpr auto itemLabel = signInItem::label;
    constexpr auto itemDescription = signInItem::description;

    // What save gives while no Secret Service answers; the key is then kept in memory.
    constexpr const char* notKeptError = "no Secret Service answers on this computer, so the sign-in can't be kept after the host quits";

    // The description is an attribute of its own, written on every store; lookups leave it out.
    const SecretSchema schema { serviceName,
                                SECRET_SCHEMA_NONE,
                                { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
                                  { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
                                  { "description", SECRET_SCHEMA_ATTRIBUTE_STRING },
                                  { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
                                0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };

    struct ObjectUnref
    {
        void operator() (gpointer object) const { g_object_unref (object); }
    };

    struct TableUnref
    {
        void operator() (GHashTable* table) const { g_hash_table_unref (table); }
    };

    struct ErrorFree
    {
        void operator() (GError* error) const { g_error_free (error); }
    };

    using Service = std::unique_ptr<SecretService, ObjectUnref>;
    using Attributes = std::unique_ptr<GHashTable, TableUnref>;
    using Error = std::unique_ptr<GError, ErrorFree>;

    Attributes attributes (bool withDescription)
    {
        // The table borrows the static texts: no key or value functions to free them.
        Attributes table (g_hash_table_new (g_str_hash, g_str_equal));
        g_hash_table_insert (table.get(), (gpointer) "service", (gpointer) serviceName);
        g_hash_table_insert (table.get(), (gpointer) "account", (gpointer) accountName);
        if (withDescription)
            g_hash_table_insert (table.get(), (gpointer) "description", (gpointer) itemDescription);
        return table;
    }

    // Where the key goes while no Secret Service answers: one per process, whichever Vorta asks.
    struct Fallback
    {
        mxo::MemorySecretStore store;
        std::once_flag warned;
    };

    Fallback& fallback()
    {
        static Fallback instance;
        return instance;
    }

    // A service of our own rather than libsecret's process-wide default, so that each operation
    // reaches the daemon that answers now. Nothing when none answers: only this failure means
    // "no Secret Service"; errors of the calls after it are ordinary errors.
    Service openService()
    {
        GError* failure = nullptr;
        Service service (secret_service_open_sync (SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &failure));
        const Error error (failure);

        if (service == nullptr)
        {
            std::call_once (fallback().warned, [] {
                mxo::log::write ("WARN ", "No Secret Service answers on this computer: the Vorta's sign-in is kept only until the host quits");
            });
        }

        return service;
    }
} // namespace

std::optional<juce::String> SecretServiceStore::load()
{
    const auto service = openService();
    if (service == nullptr)
        return fallback().store.load();

    GError* failure = nullptr;
    auto* value = secret_service_lookup_sync (service.get(), &schema, attributes (false).get(), nullptr, &failure);
    const Error error (failure);

    if (error != nullptr)
    {
        if (value != nullptr)
            secret_value_unref (value);
        mxo::log::write ("WARN ", "Reading the Vorta's sign-in from the Secret Service failed: " + describe (error.get()));
        return std::nullopt;
    }

    if (value == nullptr)
        return std::nullopt;

    gsize numBytes = 0;
    const auto* bytes = secret_value_get (value, &numBytes);
    auto key = juce::String::fromUTF8 (bytes, (int) numBytes);
    secret_value_unref (value);
    return key;
}

juce::String SecretServiceStore::save (const juce::String& key)
{
    const auto service = openService();
    if (service == nullptr)
    {
        fallback().store.save (key);
        return notKeptError;
    }

    // An item with the same attributes is replaced, so there is only ever one.
    auto* value = secret_value_new (key.toRawUTF8(), (gssize) key.getNumBytesAsUTF8(), "text/plain");
    GError* failure = nullptr;
    secret_service_store_sync (service.get(), &schema, attributes (true).get(), SECRET_COLLECTION_DEFAULT, itemLabel, value,
                               nullptr, &failure);
    secret_value_unref (value);
    const Error error (failure);

    return error != nullptr ? describe (error.get()) : juce::String();
}

juce::String SecretServiceStore::remove()
{
    const auto service = openService();
    if (service == nullptr)
        return fallback().store.remove();

    // False without an error means there was nothing to remove, which counts as removed.
    GError* failure = nullptr;
    secret_service_clear_sync (service.get(), &schema, attributes (false).get(), nullptr, &failure);
    const Error error (failure);

    return error != nullptr ? describe (error.get()) : juce::String();
}

juce::String SecretServiceStore::describe (const _GError* error)
{
    if (error == nullptr)
        return {};

    if (error->message == nullptr)
        return "Secret Service error " + juce::String (error->code);

    return juce::String::fromUTF8 (error->message) + " (" + juce::String::fromUTF8 (g_quark_to_string (error->domain)) + ":"
           + juce::String (error->code) + ")";
}

} // namespace vorta
