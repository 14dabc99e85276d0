#include "Transport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "Curl.h"
#include "SystemProxy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

namespace corvane::net {

namespace {

constexpr int redirectLimit = 20;

class Driver;
Driver* driver = nullptr;
// Set once the library is open; nothing below calls into curl before that.
const Curl* lib = nullptr;

} // namespace

struct Exchange::State : std::enable_shared_from_this<State> {
    enum class Stage { head, body, done, failed };

    Request request;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    bool added = false;
    bool viaProxy = false;
    char errorText[CURL_ERROR_SIZE] = {};

    Stage stage = Stage::head;
    // The body handed to curl so far, and whether the peer has answered since it was last sent.
    qint64 sent = 0;
    bool answered = false;
    std::optional<int> status;
    // The head being received: inside it, and its "Location".
    bool inHead = false;
    QByteArray location;
    // A 307 or 308 to follow: its own body is dropped and the request goes again to `next`.
    bool redirecting = false;
    QUrl next;
    int hops = 0;

    QByteArray body; // received, not yet read
    bool paused = false;
    // Left to finish on its own once the reader is done, so that its connection is kept.
    bool keep = false;
    bool orphaned = false;
    qint64 drained = 0;
    std::optional<TransportError> error;
    std::function<void()> wake;

    QTimer idle;
    QElapsedTimer sinceData;

    ~State() { release(); }

    bool start();
    bool configure(const QUrl& url);
    void release();
    void detach();
    void touch();
    void settle();
    void headIn(long code);
    void finished(CURLcode result);
    void fail(bool timedOut, const std::string& message);
    void expired();
    void resume();
    void orphan();
    void notify()
    {
        if (auto w = std::exchange(wake, nullptr))
            w();
    }

    void sendBody();

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onSend(char* buffer, size_t size, size_t count, void* self);
    static int onRewind(void* self, curl_off_t offset, int origin);
};

namespace {

// The one multi handle of the process, on the main thread.
class Driver : public QObject {
public:
    static Driver& get()
    {
        if (!driver)
            driver = new Driver;
        return *driver;
    }

    CURLM* multi = nullptr;
    CURLSH* share = nullptr;

    void add(CURL* easy) { lib->multi_add_handle(multi, easy); }
    void remove(CURL* easy) { lib->multi_remove_handle(multi, easy); }
    // Called from inside curl: only noted; the reader is woken once curl has returned.
    void touched(const std::shared_ptr<Exchange::State>& state) { touched_.push_back(state); }
    // Transfers that finish on their own after their reader went away.
    void adopt(std::shared_ptr<Exchange::State> state) { orphans_.push_back(std::move(state)); }
    void sweepLater()
    {
        QTimer::singleShot(0, this, [this] { sweep(); });
    }

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    Driver() : QObject(QCoreApplication::instance())
    {
        multi = lib->multi_init();
        lib->multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Driver::onSocket);
        lib->multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        lib->multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Driver::onTimer);
        lib->multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        share = lib->share_init();
        lib->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        lib->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    ~Driver() override
    {
        // Transfers left to finish on their own end now, while the multi handle still holds them:
        // a share handle still in use by one cannot be cleaned up.
        orphans_.clear();
        driver = nullptr;
        for (auto& [socket, watch] : watches_) {
            delete watch.read;
            delete watch.write;
        }
        // The clean-up reports every socket still open as removed: nothing left to retire.
        watches_.clear();
        lib->multi_cleanup(multi);
        lib->share_cleanup(share);
    }

    static int onSocket(CURL*, curl_socket_t socket, int what, void* self, void*)
    {
        static_cast<Driver*>(self)->watch(socket, what);
        return 0;
    }

    static int onTimer(CURLM*, long ms, void* self)
    {
        // Never act from inside curl: a due time of 0 runs on the next turn of the loop.
        auto& timer = static_cast<Driver*>(self)->timer_;
        if (ms < 0)
            timer.stop();
        else
            timer.start(int(std::min<long>(ms, 24L * 3600 * 1000)));
        return 0;
    }

    void watch(curl_socket_t socket, int what)
    {
        if (what == CURL_POLL_REMOVE) {
            if (auto it = watches_.find(socket); it != watches_.end()) {
                retire(it->second.read);
                retire(it->second.write);
                watches_.erase(it);
            }
            return;
        }
        Watch& watch = watches_[socket];
        arm(watch.read, socket, QSocketNotifier::Read, what & CURL_POLL_IN, CURL_CSELECT_IN);
        arm(watch.write, socket, QSocketNotifier::Write, what & CURL_POLL_OUT, CURL_CSELECT_OUT);
    }

    void arm(QSocketNotifier*& notifier, curl_socket_t socket, QSocketNotifier::Type type, bool wanted, int mask)
    {
        if (!notifier) {
            if (!wanted)
                return;
            notifier = new QSocketNotifier(socket, type);
            connect(notifier, &QSocketNotifier::activated, this, [this, socket, mask] { act(socket, mask); });
        }
        notifier->setEnabled(wanted);
    }

    // Possibly inside the notifier's own signal: disabled now, deleted later.
    static void retire(QSocketNotifier* notifier)
    {
        if (!notifier)
            return;
        notifier->setEnabled(false);
        notifier->disconnect();
        notifier->deleteLater();
    }

    void act(curl_socket_t socket, int mask)
    {
        int running = 0;
        lib->multi_socket_action(multi, socket, mask, &running);
        settle();
    }

    // After curl has returned: ends finished transfers, then wakes the readers of every
    // transfer that moved. A reader may end or start transfers as it runs.
    void settle()
    {
        int left = 0;
        while (CURLMsg* message = lib->multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Exchange::State* state = nullptr;
            lib->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &state);
            if (state)
                state->finished(message->data.result);
        }
        auto moved = std::exchange(touched_, {});
        for (const auto& weak : moved) {
            if (auto state = weak.lock())
                state->settle();
        }
        sweep();
    }

    void sweep()
    {
        std::erase_if(orphans_, [](const std::shared_ptr<Exchange::State>& state) { return !state->easy; });
    }

    QTimer timer_;
    std::unordered_map<curl_socket_t, Watch> watches_;
    std::vector<std::weak_ptr<Exchange::State>> touched_;
    std::vector<std::shared_ptr<Exchange::State>> orphans_;
};

bool breaksLine(const QByteArray& bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(a.scheme() == "https" ? 443 : 80) == b.port(b.scheme() == "https" ? 443 : 80);
}

} // namespace

// --- State ---

bool Exchange::State::configure(const QUrl& url)
{
    lib->slist_free_all(std::exchange(headers, nullptr));
    headers = lib->slist_append(headers, "Expect:"); // no wait for a "100 Continue"
    for (const auto& [name, value] : request.headers) {
        // A credential goes to the relay's own origin only, not to where it redirects.
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0 && !sameOrigin(url, request.url))
            continue;
        if (breaksLine(name) || breaksLine(value) || name.contains(':'))
            return false;
        headers = lib->slist_append(headers, (name + ": " + value).constData());
    }
    lib->easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    lib->easy_setopt(easy, CURLOPT_URL, url.toEncoded().constData());

    QString user, password;
    const QByteArray proxy = systemProxy(url, &user, &password);
    viaProxy = !proxy.isEmpty();
    // Set even when empty: curl would otherwise read the environment on its own.
    lib->easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
    lib->easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.isEmpty() ? nullptr : user.toUtf8().constData());
    lib->easy_setopt(easy, CURLOPT_PROXYPASSWORD, password.isEmpty() ? nullptr : password.toUtf8().constData());
    return true;
}

bool Exchange::State::start()
{
    Driver& d = Driver::get();
    easy = lib->easy_init();
    if (!easy)
        return false;
    lib->easy_setopt(easy, CURLOPT_PRIVATE, this);
    lib->easy_setopt(easy, CURLOPT_SHARE, d.share);
    lib->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    lib->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never from https down to http.
    lib->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, request.url.scheme() == "https" ? "https" : "http,https");
    lib->easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    // An answer without a status line is taken as a body, so that it can be told from a failure.
    lib->easy_setopt(easy, CURLOPT_HTTP09_ALLOWED, 1L);
    lib->easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    lib->easy_setopt(easy, CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
    lib->easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // The authorities OpenSSL would take from the environment, as other programs do.
    if (const char* authorities = std::getenv("SSL_CERT_FILE"); authorities && *authorities)
        lib->easy_setopt(easy, CURLOPT_CAINFO, authorities);
    lib->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::onHeader);
    lib->easy_setopt(easy, CURLOPT_HEADERDATA, this);
    // A fast answer is taken from the socket in a few large reads, not many small ones.
    lib->easy_setopt(easy, CURLOPT_BUFFERSIZE, long(readSize));
    lib->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::onBody);
    lib->easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (request.redirects == Request::Redirects::all) {
        lib->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        lib->easy_setopt(easy, CURLOPT_MAXREDIRS, long(redirectLimit));
    }
    if (request.method == "GET") {
        lib->easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        sendBody();
    } else {
        lib->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.constData());
        if (!request.body.isEmpty())
            sendBody();
    }
    if (!configure(request.url))
        return false;

    idle.setSingleShot(true);
    QObject::connect(&idle, &QTimer::timeout, [this] { expired(); });
    sinceData.start();
    idle.start(request.idleTimeout);
    d.add(easy);
    added = true;
    return true;
}

// The body goes out through a callback rather than as a copy that curl owns, so that curl has to
// ask before it sends it again (see onRewind).
void Exchange::State::sendBody()
{
    lib->easy_setopt(easy, CURLOPT_POST, 1L);
    lib->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    lib->easy_setopt(easy, CURLOPT_READFUNCTION, &State::onSend);
    lib->easy_setopt(easy, CURLOPT_READDATA, this);
    lib->easy_setopt(easy, CURLOPT_SEEKFUNCTION, &State::onRewind);
    lib->easy_setopt(easy, CURLOPT_SEEKDATA, this);
}

size_t Exchange::State::onSend(char* buffer, size_t size, size_t count, void* self)
{
    auto* state = static_cast<State*>(self);
    const qint64 left = state->request.body.size() - state->sent;
    const size_t length = std::min(size * count, size_t(std::max<qint64>(left, 0)));
    std::memcpy(buffer, state->request.body.constData() + state->sent, length);
    state->sent += qint64(length);
    return length;
}

// curl sends a body again in two cases: an answer asked for it (a redirect curl follows, another
// round of proxy authentication), or a kept connection broke before any answer came. In the
// second case the peer may have read the whole request before the connection went, and a write
// must never reach the relay twice: the transfer fails instead.
int Exchange::State::onRewind(void* self, curl_off_t offset, int origin)
{
    auto* state = static_cast<State*>(self);
    if (offset != 0 || origin != SEEK_SET || !std::exchange(state->answered, false))
        return CURL_SEEKFUNC_FAIL;
    state->sent = 0;
    return CURL_SEEKFUNC_OK;
}

void Exchange::State::detach()
{
    idle.stop();
    if (added && driver)
        driver->remove(easy);
    added = false;
}

void Exchange::State::release()
{
    wake = nullptr;
    detach();
    if (easy)
        lib->easy_cleanup(std::exchange(easy, nullptr));
    if (headers)
        lib->slist_free_all(std::exchange(headers, nullptr));
}

void Exchange::State::touch()
{
    if (driver)
        driver->touched(shared_from_this());
}

size_t Exchange::State::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* state = static_cast<State*>(self);
    const size_t length = size * count;
    const QByteArray line = QByteArray::fromRawData(data, qsizetype(length));
    state->sinceData.restart();
    if (line.startsWith("HTTP/")) {
        state->answered = true;
        state->inHead = true;
        state->location.clear();
        return length;
    }
    if (!state->inHead)
        return length; // trailers
    if (line == "\r\n" || line == "\n") {
        state->inHead = false;
        long code = 0;
        lib->easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code < 200 || state->request.redirects == Request::Redirects::all)
            return length; // an interim answer, or one curl may still follow: the body tells
        if ((code == 307 || code == 308) && !state->location.isEmpty() && state->hops < redirectLimit) {
            char* current = nullptr;
            lib->easy_getinfo(state->easy, CURLINFO_EFFECTIVE_URL, &current);
            const QUrl from(QString::fromUtf8(current));
            const QUrl to = from.resolved(QUrl(QString::fromUtf8(state->location)));
            const QString scheme = to.scheme();
            if (to.isValid() && (scheme == "https" || (scheme == "http" && from.scheme() == "http"))) {
                state->redirecting = true;
                state->next = to;
                state->touch();
                return length;
            }
        }
        state->headIn(code);
        state->touch();
        return length;
    }
    if (line.size() > 9 && line.left(9).compare("location:", Qt::CaseInsensitive) == 0)
        state->location = line.mid(9).trimmed();
    return length;
}

size_t Exchange::State::onBody(char* data, size_t size, size_t count, void* self)
{
    auto* state = static_cast<State*>(self);
    const size_t length = size * count;
    if (state->orphaned) {
        state->drained += qint64(length);
        state->touch();
        return length;
    }
    if (state->redirecting || state->stage == Stage::failed)
        return length;
    // A reader that waits gets the bytes after a few reads of the socket, not after curl has read
    // all that the peer sent: the start of a fast answer is not held back behind the rest of it.
    if (state->body.size() >= holdLimit || (state->wake && state->body.size() >= handLimit)) {
        // Kept by curl and handed over again once the reader has caught up.
        state->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    state->sinceData.restart();
    if (state->stage == Stage::head) {
        // The first body byte: the head before it is final (or there was none).
        long code = 0;
        lib->easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &code);
        state->headIn(code);
        if (state->stage != Stage::body)
            return length;
    }
    // Room for a whole read of the socket: the body is not copied again as it grows.
    if (state->body.isEmpty())
        state->body.reserve(std::max(qsizetype(length), readSize));
    state->body.append(data, qsizetype(length));
    state->touch();
    return length;
}

void Exchange::State::headIn(long code)
{
    if (stage != Stage::head)
        return;
    // A proxy that wants credentials never lets the request through to the relay.
    if (code == 407 && viaProxy) {
        stage = Stage::failed;
        error.emplace(false, "Proxy authentication required");
        return;
    }
    status = code > 0 ? std::optional<int>(int(code)) : std::nullopt;
    stage = Stage::body;
}

void Exchange::State::finished(CURLcode result)
{
    detach();
    if (redirecting)
        return; // going again; settle() restarts it
    if (stage == Stage::failed || stage == Stage::done) {
        touch();
        return;
    }
    // curl may take a head that the connection cut off for a whole one.
    if (result == CURLE_OK && inHead)
        result = CURLE_RECV_ERROR;
    if (result == CURLE_OK) {
        if (stage == Stage::head) {
            long code = 0;
            lib->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            headIn(code);
        }
        if (stage != Stage::failed)
            stage = Stage::done;
        touch();
        return;
    }
    const std::string message = errorText[0] ? std::string(errorText) : std::string(lib->easy_strerror(result));
    fail(result == CURLE_OPERATION_TIMEDOUT, message);
}

void Exchange::State::fail(bool timedOut, const std::string& message)
{
    detach();
    if (stage == Stage::done || stage == Stage::failed)
        return;
    stage = Stage::failed;
    error.emplace(timedOut, message);
    touch();
}

void Exchange::State::expired()
{
    if (orphaned) {
        release();
        if (driver)
            driver->sweepLater();
        return;
    }
    if (stage == Stage::done || stage == Stage::failed)
        return;
    if (paused) {
        // The reader is behind, not the peer.
        sinceData.restart();
        idle.start(request.idleTimeout);
        return;
    }
    // Data since the timer started moves the deadline instead of restarting the timer for every
    // piece of it.
    const qint64 left = request.idleTimeout.count() - sinceData.elapsed();
    if (left > 0) {
        idle.start(int(left));
        return;
    }
    fail(true, "Timed out");
    notify();
}

// Outside curl, once per call into it: restarts a redirected request, then wakes the reader.
void Exchange::State::settle()
{
    // A short rest of the stream is let through; anything longer is not worth the connection.
    if (orphaned) {
        if (stage != Stage::body || drained > 64 * 1024)
            release();
        return;
    }
    if (redirecting && easy) {
        detach();
        redirecting = false;
        ++hops;
        // The redirected request carries the whole body from its start.
        sent = 0;
        answered = false;
        body.clear();
        status.reset();
        stage = Stage::head;
        if (!configure(next)) {
            fail(false, "Invalid header field");
        } else {
            sinceData.restart();
            idle.start(request.idleTimeout);
            driver->add(easy);
            added = true;
        }
    }
    notify();
}

void Exchange::State::orphan()
{
    wake = nullptr;
    body.clear();
    orphaned = true;
    idle.start(1000);
    driver->adopt(shared_from_this());
}

void Exchange::State::resume()
{
    if (!paused || !easy || !added)
        return;
    paused = false;
    sinceData.restart();
    // curl may hand the bytes it kept to onBody right here; the reader looks again after.
    lib->easy_pause(easy, CURLPAUSE_CONT);
}

// --- Exchange ---

Exchange::Exchange(Request request) : state_(std::make_shared<State>())
{
    state_->request = std::move(request);
    const QString scheme = state_->request.url.scheme();
    if (scheme != "http" && scheme != "https") {
        state_->stage = State::Stage::failed;
        state_->error.emplace(false, "Unsupported protocol");
        return;
    }
    std::string why;
    if (!lib && !(lib = Curl::open(&why))) {
        state_->stage = State::Stage::failed;
        state_->error.emplace(false, why);
        return;
    }
    if (!state_->start()) {
        state_->release();
        state_->stage = State::Stage::failed;
        state_->error.emplace(false, "Invalid request");
    }
}

Exchange::~Exchange()
{
    // Never inside one of curl's callbacks: those only copy and take note.
    if (state_->keep && state_->stage == State::Stage::body && state_->added && !state_->paused && driver)
        state_->orphan();
    else
        state_->release();
}

void Exchange::keepConnection()
{
    state_->keep = true;
}

auto Exchange::progress()
{
    return waitFor<void>([state = state_](Resolver<void> done) -> std::function<void()> {
        state->wake = [done] { done(); };
        return [state, done] {
            state->wake = nullptr;
            // Ended by a cancel or by the reader going away: the transfer ends too.
            if (done.abandoned())
                state->fail(false, "Cancelled");
        };
    });
}

Task<void> Exchange::head()
{
    while (state_->stage == State::Stage::head)
        co_await progress();
    if (state_->stage == State::Stage::failed && !state_->status && state_->body.isEmpty())
        throw *state_->error;
}

std::optional<int> Exchange::status() const
{
    return state_->status;
}

Task<QByteArray> Exchange::read(qint64 most)
{
    for (;;) {
        State& state = *state_;
        if (!state.body.isEmpty()) {
            QByteArray part;
            if (most < 0 || most >= state.body.size()) {
                part = std::exchange(state.body, QByteArray());
            } else {
                part = state.body.left(most);
                state.body.remove(0, most);
            }
            if (state.body.size() < holdLimit)
                state.resume();
            co_return part;
        }
        if (state.stage == State::Stage::done)
            co_return QByteArray();
        if (state.stage == State::Stage::failed)
            throw *state.error;
        state.resume();
        if (!state.body.isEmpty())
            continue;
        co_await progress();
    }
}

} // namespace corvane::net
