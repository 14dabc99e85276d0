#include "LinuxSecretStore.h"

#include <QCoreApplication>
#include <QTimer>

// GLib uses "signals" as a field name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")
#include <sys/random.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane::platform {

// One thread that runs the store's calls in order.
struct LinuxSecretStore::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    bool busy = false;
    std::thread thread;

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    static void run(std::shared_ptr<Worker> self)
    {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->wake.wait(lock, [&] { return self->stopping || !self->jobs.empty(); });
            if (self->stopping)
                return;
            auto job = std::move(self->jobs.front());
            self->jobs.pop_front();
            self->busy = true;
            lock.unlock();
            job();
            lock.lock();
            self->busy = false;
        }
    }
};

namespace {

// The attributes other tools use for a generic password, so that the item is found by them too.
const SecretSchema schema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

template <class T>
struct GPtr {
    T* p = nullptr;
    GPtr() = default;
    explicit GPtr(T* value) : p(value) {}
    GPtr(const GPtr&) = delete;
    GPtr& operator=(const GPtr&) = delete;
    ~GPtr()
    {
        if (p)
            g_object_unref(p);
    }
    explicit operator bool() const { return p != nullptr; }
};

struct Attributes {
    QByteArray service;
    QByteArray account;
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);

    explicit Attributes(const SecretStore::Item& item) : service(item.service.toUtf8()), account(item.account.toUtf8())
    {
        g_hash_table_insert(table, gpointer("service"), service.data());
        g_hash_table_insert(table, gpointer("account"), account.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
};

// The default collection of a running, unlocked store; none otherwise. A fresh connection to
// the service each time, so that a restarted or newly locked store is seen as it is now.
struct Store {
    GPtr<SecretService> service;
    GPtr<SecretCollection> collection;

    Store()
    {
        GError* error = nullptr;
        service.p = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        g_clear_error(&error);
        if (!service)
            return;
        collection.p = secret_collection_for_alias_sync(service.p, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        g_clear_error(&error);
        if (collection && secret_collection_get_locked(collection.p)) {
            g_object_unref(collection.p);
            collection.p = nullptr;
        }
    }
    bool usable() const { return bool(collection); }
};

enum class Search { found, missing, failed };

// Looks the item up in the default collection; the item's secret when found.
Search search(Store& store, const Attributes& attributes, QByteArray* secret)
{
    GError* error = nullptr;
    GList* items = secret_collection_search_sync(store.collection.p, &schema, attributes.table,
        SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
    if (error) {
        g_clear_error(&error);
        g_list_free_full(items, g_object_unref);
        return Search::failed;
    }
    if (!items)
        return Search::missing;
    Search result = Search::failed;
    if (SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data))) {
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        if (secret)
            *secret = QByteArray(data, qsizetype(length));
        secret_value_unref(value);
        result = Search::found;
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

SecretStore::Lookup lookUp(const SecretStore::Item& item)
{
    Store store;
    if (!store.usable())
        return SecretStore::Unavailable{};
    QByteArray secret;
    switch (search(store, Attributes(item), &secret)) {
    case Search::found:
        return secret;
    case Search::missing:
        return SecretStore::Missing{};
    case Search::failed:
        break;
    }
    return SecretStore::Unavailable{};
}

bool create(const SecretStore::Item& item, const QByteArray& secret)
{
    Store store;
    if (!store.usable())
        return false;
    const Attributes attributes(item);
    // Only where there is none: an existing item is never replaced.
    if (search(store, attributes, nullptr) != Search::missing)
        return false;
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    GError* error = nullptr;
    const QByteArray label = item.service.toUtf8();
    GPtr<SecretItem> created(secret_item_create_sync(store.collection.p, &schema, attributes.table, label.constData(),
        value, SECRET_ITEM_CREATE_NONE, nullptr, &error));
    secret_value_unref(value);
    g_clear_error(&error);
    return bool(created);
}

// Runs `job` on the worker and resumes the caller with its result on the main thread, or with
// `late` once `bound` has passed.
template <class T>
auto onWorker(const std::shared_ptr<LinuxSecretStore::Worker>& worker, std::chrono::milliseconds bound,
    std::function<T()> job, T late)
{
    return waitFor<T>([worker, bound, job = std::move(job), late](Resolver<T> done) -> std::function<void()> {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [done, late] { done(late); });
        timer->start(bound);
        worker->post([job, done] {
            T result = job();
            if (auto* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, [done, result] { done(result); }, Qt::QueuedConnection);
        });
        return [timer] { timer->deleteLater(); };
    });
}

} // namespace

LinuxSecretStore::LinuxSecretStore(std::chrono::milliseconds bound)
    : bound_(bound)
    , worker_(std::make_shared<Worker>())
{
    worker_->thread = std::thread(&Worker::run, worker_);
}

LinuxSecretStore::~LinuxSecretStore()
{
    std::unique_lock lock(worker_->mutex);
    worker_->stopping = true;
    const bool busy = worker_->busy;
    lock.unlock();
    worker_->wake.notify_one();
    // A call stuck in a store that does not answer must not hold up the exit.
    if (busy)
        worker_->thread.detach();
    else
        worker_->thread.join();
}

Task<SecretStore::Lookup> LinuxSecretStore::find(Item item)
{
    // The job is a named local: g++ 12 destroys a lambda temporary inside `co_await` twice.
    std::function<Lookup()> job = [item] { return lookUp(item); };
    Lookup found = co_await onWorker<Lookup>(worker_, bound_, std::move(job), Unavailable{});
    co_return found;
}

Task<bool> LinuxSecretStore::add(Item item, QByteArray secret)
{
    std::function<bool()> job = [item, secret] { return create(item, secret); };
    const bool added = co_await onWorker<bool>(worker_, bound_, std::move(job), false);
    co_return added;
}

std::optional<QByteArray> LinuxSecretStore::randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(bytes.data() + filled, size_t(count - filled), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        filled += got;
    }
    return bytes;
}

} // namespace corvane::platform
