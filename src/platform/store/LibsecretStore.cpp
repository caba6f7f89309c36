#include "platform/store/LibsecretStore.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace {

struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SourceUnref {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;
using CancellablePtr = std::unique_ptr<GCancellable, ObjectUnref>;
using ResultPtr = std::unique_ptr<GAsyncResult, ObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using SourcePtr = std::unique_ptr<GSource, SourceUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// A generic secret with two attributes. Items are matched by those two alone, whatever program
// stored them; the schema name is only written down, as the item's kind.
const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

AttributesPtr attributes(const QString& service, const QString& account) {
    AttributesPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return table;
}

// Where the answer of one call lands. The callback owns a reference, so an answer that
// comes after we stopped waiting still finds valid memory.
struct Answer {
    ResultPtr result;
};

void onReady(GObject*, GAsyncResult* result, gpointer data) {
    auto* answer = static_cast<std::shared_ptr<Answer>*>(data);
    (*answer)->result.reset(static_cast<GAsyncResult*>((g_object_ref)(result)));
    delete answer;
}

gboolean onTimeout(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Iterates `context` until the answer arrives or `timeout` passes.
void waitFor(GMainContext* context, const Answer& answer, std::chrono::milliseconds timeout) {
    bool expired = false;
    SourcePtr timer(g_timeout_source_new(static_cast<guint>(timeout.count())));
    g_source_set_callback(timer.get(), onTimeout, &expired, nullptr);
    g_source_attach(timer.get(), context);
    while (!answer.result && !expired)
        g_main_context_iteration(context, TRUE);
}

// Runs one asynchronous libsecret call on `context`, so nothing else of the program is
// dispatched meanwhile and the call works from any thread. Returns the call's result, or
// nullptr when it did not answer in time; the call is then cancelled, and what it answers
// to the cancellation is not a result.
template <typename Start>
ResultPtr runBounded(GMainContext* context, std::chrono::milliseconds timeout, Start start) {
    g_main_context_push_thread_default(context);
    CancellablePtr cancellable(g_cancellable_new());
    auto answer = std::make_shared<Answer>();
    start(cancellable.get(), onReady, new std::shared_ptr<Answer>(answer));
    waitFor(context, *answer, timeout);
    if (!answer->result) {
        // A cancelled call usually answers at once; wait a moment for it, never long. A later
        // answer is dispatched during some later call and dropped.
        g_cancellable_cancel(cancellable.get());
        waitFor(context, *answer, std::chrono::milliseconds(100));
        answer->result.reset();
    }
    g_main_context_pop_thread_default(context);
    ResultPtr result = std::move(answer->result);
    return result;
}

Error failure(SecretStore::Code code, const QString& what, const GError* error = nullptr) {
    QString description = what;
    if (error != nullptr && error->message != nullptr)
        description += QStringLiteral(": ") + QString::fromUtf8(error->message);
    return SecretStore::error(code, description);
}

}  // namespace

// libsecret keeps its connection to the service for the whole process, and that connection
// delivers its events to the context that was current when it was made: one context per
// store, used for every call, keeps them from piling up in contexts nobody runs.
struct LibsecretStore::Loop {
    std::mutex turn;
    ContextPtr context{g_main_context_new()};
};

LibsecretStore::LibsecretStore(std::chrono::milliseconds timeout)
    : timeout_(timeout), loop_(std::make_unique<Loop>()) {}

LibsecretStore::~LibsecretStore() = default;

Result<std::optional<QByteArray>> LibsecretStore::lookup(const QString& service, const QString& account) {
    const AttributesPtr attrs = attributes(service, account);
    const std::lock_guard turn(loop_->turn);
    ResultPtr result = runBounded(loop_->context.get(), timeout_,
                                  [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                                      secret_password_lookupv(schema(), attrs.get(), cancellable, done, data);
                                  });
    if (!result)
        return failure(TimedOut, QStringLiteral("the secret service did not answer the lookup in time"));
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookup_binary_finish(result.get(), &raw));
    const ErrorPtr error(raw);
    if (error)
        return failure(Failed, QStringLiteral("lookup in the secret service failed"), error.get());
    if (!value)
        return std::optional<QByteArray>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<QByteArray>(QByteArray(bytes, static_cast<qsizetype>(length)));
}

Result<void> LibsecretStore::store(const QString& service,
                                   const QString& account,
                                   const QString& label,
                                   const QByteArray& secret) {
    const AttributesPtr attrs = attributes(service, account);
    const QByteArray labelUtf8 = label.toUtf8();
    const ValuePtr value(secret_value_new(secret.constData(), secret.size(), "text/plain"));
    const std::lock_guard turn(loop_->turn);
    ResultPtr result = runBounded(
        loop_->context.get(), timeout_, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_password_storev_binary(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, labelUtf8.constData(),
                                          value.get(), cancellable, done, data);
        });
    if (!result)
        return failure(TimedOut, QStringLiteral("the secret service did not answer the store in time"));
    GError* raw = nullptr;
    const bool stored = secret_password_store_finish(result.get(), &raw);
    const ErrorPtr error(raw);
    if (!stored)
        return failure(Failed, QStringLiteral("storing in the secret service failed"), error.get());
    return {};
}

Result<void> LibsecretStore::remove(const QString& service, const QString& account) {
    const AttributesPtr attrs = attributes(service, account);
    const std::lock_guard turn(loop_->turn);
    ResultPtr result = runBounded(loop_->context.get(), timeout_,
                                  [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                                      secret_password_clearv(schema(), attrs.get(), cancellable, done, data);
                                  });
    if (!result)
        return failure(TimedOut, QStringLiteral("the secret service did not answer the removal in time"));
    GError* raw = nullptr;
    secret_password_clear_finish(result.get(), &raw);  // false without an error: nothing to delete
    const ErrorPtr error(raw);
    if (error)
        return failure(Failed, QStringLiteral("removal from the secret service failed"), error.get());
    return {};
}
