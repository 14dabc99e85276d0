#include "LinuxSecretStore.h"

#include <QCoreApplication>
#include <QPointer>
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
#include <utility>
#include <vector>
#include <mutex>
#include <thread>

namespace corvane::platform {

// The service connection, opened on the worker thread once and kept for the process; dropped
// after a failure, so that a restarted service is found again by the next call.
struct SecretConnection {
    SecretService* service = nullptr;

    SecretService* get()
    {
        if (!service) {
            GError* error = nullptr;
            service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
            g_clear_error(&error);
        }
        return service;
    }
    void drop()
    {
        if (service)
            g_object_unref(std::exchange(service, nullptr));
    }
    ~SecretConnection() { drop(); }
};

// The waits now under way, so that a prompt on the screen gives all of them the longer bound.
struct LinuxSecretStore::Waits {
    std::vector<QPointer<QTimer>> timers;
};

// One thread that runs the store's calls in order.
struct LinuxSecretStore::Worker {
    SecretConnection connection;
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

enum class Search { found, missing, failed };

// Every collection, locked ones included, so that a changed default never hides an item.
Search search(SecretConnection& connection, const Attributes& attributes, GList** items)
{
    SecretService* service = connection.get();
    if (!service)
        return Search::failed;
    GError* error = nullptr;
    *items = secret_service_search_sync(service, &schema, attributes.table, SECRET_SEARCH_ALL, nullptr, &error);
    if (error) {
        g_clear_error(&error);
        g_list_free_full(std::exchange(*items, nullptr), g_object_unref);
        connection.drop();
        return Search::failed;
    }
    return *items ? Search::found : Search::missing;
}

// Asks the service to unlock `object`; it shows its own prompt when it needs the user.
bool unlock(SecretConnection& connection, gpointer object, const std::function<void()>& prompting)
{
    prompting();
    GList* objects = g_list_append(nullptr, object);
    GError* error = nullptr;
    const gint unlocked = secret_service_unlock_sync(connection.service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_clear_error(&error);
    return unlocked > 0;
}

SecretStore::Lookup lookUp(SecretConnection& connection, const SecretStore::Item& item, const std::function<void()>& prompting)
{
    GList* items = nullptr;
    switch (search(connection, Attributes(item), &items)) {
    case Search::missing:
        return SecretStore::Missing{};
    case Search::failed:
        return SecretStore::Unavailable{};
    case Search::found:
        break;
    }
    // An unlocked copy first; a locked one only when there is no other.
    SecretItem* chosen = SECRET_ITEM(items->data);
    for (GList* at = items; at; at = at->next) {
        if (!secret_item_get_locked(SECRET_ITEM(at->data))) {
            chosen = SECRET_ITEM(at->data);
            break;
        }
    }
    SecretStore::Lookup result = SecretStore::Unavailable{};
    GError* error = nullptr;
    if ((!secret_item_get_locked(chosen) || unlock(connection, chosen, prompting))
        && secret_item_load_secret_sync(chosen, nullptr, &error)) {
        if (SecretValue* value = secret_item_get_secret(chosen)) {
            gsize length = 0;
            const gchar* data = secret_value_get(value, &length);
            result = QByteArray(data, qsizetype(length));
            secret_value_unref(value);
        }
    }
    g_clear_error(&error);
    g_list_free_full(items, g_object_unref);
    return result;
}

// The collection behind the "default" alias. A service without one (a desktop that never made a
// login keyring) is asked to make it: it asks the user for the new keyring's password in its own
// prompt, and a dismissed prompt makes nothing.
SecretCollection* defaultCollection(SecretConnection& connection, const QByteArray& label, const std::function<void()>& prompting)
{
    GError* error = nullptr;
    SecretCollection* collection
        = secret_collection_for_alias_sync(connection.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (!collection && !error) {
        prompting();
        collection = secret_collection_create_sync(
            connection.service, label.constData(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_CREATE_NONE, nullptr, &error);
    }
    g_clear_error(&error);
    return collection;
}

bool create(SecretConnection& connection, const SecretStore::Item& item, const QByteArray& secret, const QByteArray& keyring,
    const std::function<void()>& prompting)
{
    const Attributes attributes(item);
    GList* items = nullptr;
    // Only where there is none, in any collection: an existing item is never replaced.
    const Search found = search(connection, attributes, &items);
    g_list_free_full(items, g_object_unref);
    if (found != Search::missing)
        return false;
    GPtr<SecretCollection> collection(defaultCollection(connection, keyring, prompting));
    if (!collection || (secret_collection_get_locked(collection.p) && !unlock(connection, collection.p, prompting)))
        return false;
    GError* error = nullptr;
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    const QByteArray label = item.service.toUtf8();
    GPtr<SecretItem> created(secret_item_create_sync(collection.p, &schema, attributes.table, label.constData(), value,
        SECRET_ITEM_CREATE_NONE, nullptr, &error));
    secret_value_unref(value);
    g_clear_error(&error);
    return bool(created);
}

// Runs `job` on the worker and resumes the caller with its result on the main thread, or with
// `late` once the bound has passed: `bound`, or `unlockBound` from when the service prompts.
template <class T>
auto onWorker(const std::shared_ptr<LinuxSecretStore::Worker>& worker, const std::shared_ptr<LinuxSecretStore::Waits>& waits,
    std::chrono::milliseconds bound, std::chrono::milliseconds unlockBound, std::function<T(const std::function<void()>&)> job, T late)
{
    return waitFor<T>([=, job = std::move(job)](Resolver<T> done) -> std::function<void()> {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [done, late] { done(late); });
        timer->start(bound);
        std::erase_if(waits->timers, [](const QPointer<QTimer>& t) { return !t; });
        waits->timers.push_back(timer);
        // Runs on the worker: only posts to the main thread, where the timers live.
        auto prompting = [waits, unlockBound] {
            if (auto* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(app, [waits, unlockBound] {
                    for (const QPointer<QTimer>& t : waits->timers) {
                        if (t && t->isActive())
                            t->start(unlockBound);
                    }
                }, Qt::QueuedConnection);
            }
        };
        worker->post([job, done, prompting] {
            T result = job(prompting);
            if (auto* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, [done, result] { done(result); }, Qt::QueuedConnection);
        });
        return [timer] { timer->deleteLater(); };
    });
}

} // namespace

LinuxSecretStore::LinuxSecretStore(std::chrono::milliseconds bound, std::chrono::milliseconds unlockBound)
    : bound_(bound)
    , unlockBound_(unlockBound)
    , worker_(std::make_shared<Worker>())
    , waits_(std::make_shared<Waits>())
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
    std::function<Lookup(const std::function<void()>&)> job = [worker = worker_, item](const std::function<void()>& prompting) {
        return lookUp(worker->connection, item, prompting);
    };
    Lookup found = co_await onWorker<Lookup>(worker_, waits_, bound_, unlockBound_, std::move(job), Unavailable{});
    co_return found;
}

Task<bool> LinuxSecretStore::add(Item item, QByteArray secret)
{
    // The name of a keyring made for the item, in the user's language.
    const QByteArray keyring = qtTrId("keyring.default").toUtf8();
    std::function<bool(const std::function<void()>&)> job = [worker = worker_, item, secret, keyring](const std::function<void()>& prompting) {
        return create(worker->connection, item, secret, keyring, prompting);
    };
    const bool added = co_await onWorker<bool>(worker_, waits_, bound_, unlockBound_, std::move(job), false);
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
