#include "Relay.h"

#include "Account.h"
#include "Await.h"
#include "Platform/Bundle.h"
#include "Settings.h"


#include <QElapsedTimer>
#include <QStringDecoder>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstring>

namespace corvane {

using platform::Bundle;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The longest the stream's lines are handed on before the event loop gets a turn: a flood of
// them never holds up the user's keys or the view's frames.
constexpr auto turnBudget = 4ms;

std::optional<Json> parse(QByteArrayView bytes)
{
    Json json = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

// An optional key: absent or null count as absent; a value of another type fails the whole decode.
template <class Check>
bool optionalKey(const Json& object, const char* key, Check isType, const Json*& out)
{
    out = nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!isType(*it))
        return false;
    out = &*it;
    return true;
}

QString text(const Json& value)
{
    return QString::fromStdString(value.get_ref<const std::string&>());
}

// Whether `bytes` begins with `start`, compared in place (the library's comparison is a call).
bool begins(QByteArrayView bytes, QByteArrayView start)
{
    return bytes.size() >= start.size() && std::memcmp(bytes.data(), start.data(), start.size()) == 0;
}

// Whether `bytes` is UTF-8 as a JSON string must be: no overlong forms, no surrogates, nothing
// beyond U+10FFFF.
bool wellFormed(QByteArrayView bytes)
{
    const auto* at = reinterpret_cast<const uchar*>(bytes.data());
    const auto* end = at + bytes.size();
    const auto within = [&](qsizetype i, uchar low, uchar high) { return at + i < end && at[i] >= low && at[i] <= high; };
    while (at < end) {
        const uchar lead = *at;
        qsizetype length = 0;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = within(1, 0x80, 0xBF) ? 2 : 0;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            const uchar low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
            length = within(1, low, high) && within(2, 0x80, 0xBF) ? 3 : 0;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            const uchar low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
            length = within(1, low, high) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
        }
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// Appends well-formed UTF-8 to `out`.
void append(QByteArrayView utf8, QString& out)
{
    const qsizetype at = out.size();
    QStringDecoder decoder(QStringDecoder::Utf8);
    out.resize(at + decoder.requiredSpace(utf8.size()));
    QChar* end = decoder.appendToBuffer(out.data() + at, utf8);
    out.truncate(end - out.constData());
}

// The character a one-letter JSON escape stands for; none for any other letter.
std::optional<char16_t> unescaped(char letter)
{
    switch (letter) {
    case '"':
    case '\\':
    case '/':
        return char16_t(letter);
    case 'b':
        return u'\b';
    case 'f':
        return u'\f';
    case 'n':
        return u'\n';
    case 'r':
        return u'\r';
    case 't':
        return u'\t';
    default:
        return std::nullopt;
    }
}

// Appends the contents of a JSON string holding UTF-8, quotes taken off, whose escapes are all one
// letter; false, leaving `out` as it was, for anything JSON does not allow in a string.
bool appendString(QByteArrayView string, QString& out)
{
    bool escaped = false;
    for (qsizetype i = 0; i < string.size(); ++i) {
        const uchar c = uchar(string[i]);
        if (c == '\\') {
            if (++i == string.size() || !unescaped(string[i]))
                return false;
            escaped = true;
        } else if (c == '"' || c < 0x20) {
            return false;
        }
    }
    // The escapes are ASCII and never inside a sequence: the string checks as a whole.
    if (!wellFormed(string))
        return false;
    if (!escaped) {
        append(string, out);
        return true;
    }
    qsizetype from = 0;
    for (qsizetype i = 0; i < string.size(); ++i) {
        if (string[i] != '\\')
            continue;
        append(string.sliced(from, i - from), out);
        out.append(QChar(*unescaped(string[++i])));
        from = i + 1;
    }
    append(string.sliced(from), out);
    return true;
}

// The text of a payload that is just {"text":"..."}, as nearly every event of a stream is, with
// or without the spaces JSON allows between its parts, read into `out` without a JSON parser;
// false, `out` then holding nothing of use, for any other payload and for a \u escape, which the
// parser reads.
bool payloadText(QByteArrayView payload, QString& out)
{
    const char* at = payload.begin();
    const char* const end = payload.end();
    const auto skipSpace = [&] {
        while (at < end && (*at == ' ' || *at == '\t'))
            ++at;
    };
    const auto take = [&](QByteArrayView token) {
        skipSpace();
        if (end - at < token.size() || std::memcmp(at, token.data(), token.size()) != 0)
            return false;
        at += token.size();
        return true;
    };
    if (!take("{") || !take(R"("text")") || !take(":") || !take("\""))
        return false;
    // The string ends at the first quote that no backslash escapes.
    const char* const first = at;
    while (at < end && *at != '"') {
        if (*at == '\\' && ++at == end)
            break;
        ++at;
    }
    if (at == end)
        return false;
    const QByteArrayView string(first, at - first);
    ++at;
    if (!take("}"))
        return false;
    skipSpace();
    if (at != end)
        return false;

    // Plain ASCII, by far the most common, is copied in the same pass that checks it.
    out.resize(string.size());
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < string.size(); ++i) {
        const uchar c = uchar(string[i]);
        if (c >= 0x20 && c < 0x80 && c != '\\') {
            *to++ = c;
            continue;
        }
        // The quote scan above left a letter after every backslash.
        if (c == '\\') {
            if (const auto letter = unescaped(string[++i])) {
                *to++ = *letter;
                continue;
            }
        }
        // A control character, a \u escape, or UTF-8, which is checked and decoded apart.
        out.resize(0);
        return c >= 0x80 && appendString(string, out);
    }
    // Each escape took two bytes for one character.
    if (const qsizetype length = to - reinterpret_cast<const char16_t*>(out.constData()); length != out.size())
        out.truncate(length);
    return true;
}

// The first CR or LF at or after `from`, or `size`: one pass, eight bytes at a time, as most
// lines of a stream are a few dozen bytes.
qsizetype lineEnd(const char* data, qsizetype from, qsizetype size)
{
    constexpr quint64 ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    qsizetype at = from;
    for (; at + 8 <= size; at += 8) {
        const quint64 word = qFromLittleEndian<quint64>(data + at);
        const quint64 lf = word ^ (ones * '\n'), cr = word ^ (ones * '\r');
        // The lowest byte marked is the first that equals LF or CR.
        if (const quint64 found = (((lf - ones) & ~lf) | ((cr - ones) & ~cr)) & highs)
            return at + qCountTrailingZeroBits(found) / 8;
    }
    while (at < size && data[at] != '\n' && data[at] != '\r')
        ++at;
    return at;
}

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

} // namespace

// --- Wire types ---

QString Service::raw(Action action)
{
    return action == Action::translate ? QStringLiteral("translate") : QStringLiteral("improve");
}

std::optional<Service::Action> Service::action(const QString& raw)
{
    if (raw == QLatin1String("translate"))
        return Action::translate;
    if (raw == QLatin1String("improve"))
        return Action::improve;
    return std::nullopt;
}

const char* Service::Failure::what() const noexcept
{
    static const char* const names[] = {"tooLong", "limit", "unreachable", "noAnswer", "refused", "slow", "update", "cut"};
    return names[which_.index()];
}

namespace relay {

QUrl address(const QUrl& base, const QString& path)
{
    QUrl url = base;
    QString joined = base.path(QUrl::FullyEncoded);
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    url.setPath(joined + path, QUrl::TolerantMode);
    return url;
}

void LineReader::feed(QByteArray bytes)
{
    chunk_ = std::move(bytes);
    at_ = 0;
}

void LineReader::finish()
{
    ended_ = true;
}

std::optional<QByteArrayView> LineReader::next()
{
    if (std::exchange(handedOut_, false))
        pending_.clear();
    if (overflowed_)
        return std::nullopt;
    const char* data = chunk_.constData();
    const qsizetype size = chunk_.size();
    if (afterCR_ && at_ < size) {
        afterCR_ = false;
        if (data[at_] == '\n')
            ++at_; // the LF of a CR LF that the chunk before ended inside
    }
    if (at_ < size) {
        const qsizetype start = at_;
        const qsizetype end = lineEnd(data, start, size);
        if (pending_.size() + (end - start) > limit) {
            overflowed_ = true;
            return std::nullopt;
        }
        if (end == size) {
            pending_.append(data + start, end - start);
            at_ = size;
        } else {
            at_ = end + 1;
            if (data[end] == '\r') {
                if (at_ == size)
                    afterCR_ = true; // its LF may come with the next chunk
                else if (data[at_] == '\n')
                    ++at_;
            }
            if (pending_.isEmpty())
                return QByteArrayView(data + start, end - start);
            pending_.append(data + start, end - start);
            handedOut_ = true;
            return QByteArrayView(pending_);
        }
    }
    if (ended_ && !pending_.isEmpty()) {
        handedOut_ = true;
        return QByteArrayView(pending_);
    }
    return std::nullopt;
}

bool plainText(QByteArrayView line, QString& out)
{
    return begins(line, "data:") && payloadText(line.sliced(5), out);
}

std::optional<Event> event(QByteArrayView line)
{
    if (!begins(line, "data:"))
        return std::nullopt;
    const QByteArrayView payload = line.sliced(5);
    Event event;
    if (QString text; payloadText(payload, text)) {
        event.text = std::move(text);
        return event;
    }
    const auto json = parse(payload);
    if (!json || !json->is_object())
        return std::nullopt;
    const Json *text = nullptr, *done = nullptr, *error = nullptr;
    if (!optionalKey(*json, "text", [](const Json& v) { return v.is_string(); }, text)
        || !optionalKey(*json, "done", [](const Json& v) { return v.is_boolean(); }, done)
        || !optionalKey(*json, "error", [](const Json& v) { return v.is_string(); }, error))
        return std::nullopt;
    if (text)
        event.text = corvane::text(*text);
    event.done = done && done->get<bool>();
    if (error)
        event.error = corvane::text(*error);
    return event;
}

Service::Failure refusalFor(std::optional<int> status, const QByteArray& body)
{
    using Failure = Service::Failure;
    std::optional<QString> error, why;
    std::optional<double> resets;
    std::optional<qint64> max;
    if (const auto json = parse(body); json && json->is_object()) {
        const Json *e = nullptr, *w = nullptr, *r = nullptr, *m = nullptr;
        const bool decodes = optionalKey(*json, "error", [](const Json& v) { return v.is_string(); }, e)
            && optionalKey(*json, "why", [](const Json& v) { return v.is_string(); }, w)
            && optionalKey(*json, "resets", [](const Json& v) { return v.is_number(); }, r)
            && optionalKey(*json, "max", [](const Json& v) {
                   return v.is_number_integer() && (!v.is_number_unsigned() || v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX));
               }, m);
        if (decodes) {
            if (e)
                error = text(*e);
            if (w)
                why = text(*w);
            if (r)
                resets = r->get<double>();
            if (m)
                max = m->get<qint64>();
        }
    }

    if (!status)
        return Failure::noAnswer();
    switch (*status) {
    case 413:
        return Failure::tooLong(max.value_or(4000));
    case 426:
        return Failure::update();
    case 429:
        if (error == QLatin1String("limit")) {
            std::optional<QDateTime> at;
            // Beyond what a date can hold there is no usable reset time.
            if (resets && std::isfinite(*resets) && std::abs(*resets) < 1e14)
                at = QDateTime::fromMSecsSinceEpoch(qRound64(*resets * 1000.0), Qt::UTC);
            return Failure::limit(why.value_or(QStringLiteral("fair")), at);
        }
        if (error == QLatin1String("slow"))
            return Failure::slow();
        return Failure::noAnswer();
    case 503:
        return Failure::unreachable();
    default:
        return Failure::noAnswer();
    }
}

} // namespace relay

// --- Service ---

Service::Service(QObject* parent)
    : QObject(parent)
    , statusAt_(distantPast())
{
}

Service::~Service()
{
    for (Job& job : deletions_)
        job.cancel();
}

QVariant Service::statusValue() const
{
    return status_ ? QVariant::fromValue(*status_) : QVariant();
}

void Service::setStatus(Status status)
{
    status_ = std::move(status);
    statusAt_ = QDateTime::currentDateTimeUtc();
    emit statusChanged();
}

void Service::setNeedsUpdate(bool value)
{
    if (needsUpdate_ == value)
        return;
    needsUpdate_ = value;
    emit needsUpdateChanged();
}

Task<net::Request> Service::request(QByteArray method, QString path)
{
    // Nothing is sent without an address and a token. The bundle's dictionary does not change
    // while the process runs, so reading it per request equals reading it once.
    using Cause = Failure::Unreachable::Cause;
    const auto base = Links::readRelay();
    if (!base)
        throw Failure::unreachable(Cause::noRelay);
    const auto token = co_await Account::secret();
    if (!token)
        throw Failure::unreachable(Cause::keyring);

    net::Request request;
    request.method = std::move(method);
    request.url = relay::address(*base, path);
    // An idle time-out: every byte that arrives starts it again.
    request.idleTimeout = idleTimeout_;
    request.headers.append(std::pair<QByteArray, QByteArray>("Authorization", "Bearer " + token->toUtf8()));
    const QVariant version = Bundle::current().info(QStringLiteral("CFBundleShortVersionString"));
    if (version.typeId() == QMetaType::QString)
        request.headers.append(std::pair<QByteArray, QByteArray>("x-app", version.toString().toUtf8()));
    co_return request;
}

Task<std::optional<QByteArray>> Service::wholeBody(net::Exchange& answer)
{
    co_await answer.head();
    QByteArray body;
    for (;;) {
        // One byte beyond the bound tells a body that does not fit.
        const QByteArray part = co_await answer.read(bodyLimit + 1 - body.size());
        if (part.isEmpty())
            break;
        body += part;
        // An answer that goes on and on is no status and no deletion: it is left unread.
        if (body.size() > bodyLimit)
            co_return std::nullopt;
    }
    co_return body;
}

Task<Service::Failure> Service::refusal(net::Exchange& answer)
{
    QByteArray body;
    // Only the head of the body matters; the rest is never read.
    while (body.size() < 1024) {
        const QByteArray part = co_await answer.read(1024 - body.size());
        if (part.isEmpty())
            break;
        body += part;
    }
    co_return relay::refusalFor(answer.status(), body);
}

Task<void> Service::refresh()
{
    std::optional<net::Request> request;
    try {
        request = co_await this->request("GET", QStringLiteral("v1/status"));
    } catch (const Failure&) {
        co_return;
    }
    net::Exchange answer(std::move(*request));
    std::optional<QByteArray> body;
    try {
        body = co_await wholeBody(answer);
    } catch (const TransportError&) {
        co_return;
    }
    if (!body)
        co_return;
    const auto status = answer.status();
    if (status == 200) {
        const auto json = parse(*body);
        if (json && json->is_object()) {
            const auto id = json->find("id");
            if (id != json->end() && id->is_string())
                setStatus(Status{text(*id)});
        }
    } else if (status == 426) {
        setNeedsUpdate(true);
    }
}

Task<void> Service::deleteData()
{
    net::Request request = co_await this->request("DELETE", QStringLiteral("v1/account"));
    net::Exchange answer(std::move(request));
    const auto body = co_await wholeBody(answer);
    if (!body || answer.status() != 204)
        throw Failure::noAnswer();
    setNeedsUpdate(false);
    co_await refresh();
}

void Service::startDeletion()
{
    deletions_.removeIf([](const Job& job) { return !job.running(); });
    Job job = Job::start(deleting(this));
    if (job.running())
        deletions_ << job;
}

Task<void> Service::deleting(Service* self)
{
    bool deleted = false;
    try {
        co_await self->deleteData();
        deleted = true;
    } catch (const Cancelled&) {
        // Only the service's own end cancels it.
        co_return;
    } catch (...) {
    }
    self->unshownDeletion_ = deleted;
    emit self->deletionEnded(deleted);
}

Task<void> Service::write(QString text, Action action, QString to, bool hinted, Piece piece)
{
    std::optional<Failure> failure;
    try {
        co_await stream(std::move(text), action, std::move(to), hinted, std::move(piece));
        co_return;
    } catch (const TransportError& error) {
        failure = error.timedOut() ? Failure::noAnswer() : Failure::unreachable();
    }
    // Thrown outside the handler: g++ 12 mishandles a throw inside a coroutine's catch block.
    throw *failure;
}

Task<void> Service::stream(QString text, Action action, QString to, bool hinted, Piece piece)
{
    net::Request request = co_await this->request("POST", QStringLiteral("v1/write"));
    request.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    // Only the redirects that keep the method and the body.
    request.redirects = net::Request::Redirects::keepingBody;

    nlohmann::ordered_json body;
    body["text"] = text.toStdString();
    body["action"] = raw(action).toStdString();
    body["to"] = to.toStdString();
    body["from"] = nlohmann::ordered_json::array();
    if (hinted) {
        for (const QString& language : Languages::mac().mid(0, 8))
            body["from"].push_back(language.toStdString());
    }
    const std::string encoded = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

    request.body = QByteArray::fromStdString(encoded);
    net::Exchange answer(std::move(request));
    co_await answer.head();
    if (answer.status() != 200) {
        // Kept in a local first: g++ 12 frees the operand of `throw co_await` too early.
        const Failure failure = co_await refusal(answer);
        throw failure;
    }

    // Lines are handed on as they arrive; the answer as a whole is never kept.
    relay::LineReader reader;
    QElapsedTimer turn;
    turn.start();
    quint32 lineCount = 0;
    // One text read over and over: a flood of pieces reuses its storage.
    QString said;
    for (;;) {
        // A transfer that breaks throws here, dropping a last line it cut off.
        const QByteArray bytes = co_await answer.read();
        const bool ended = bytes.isEmpty();
        if (ended)
            reader.finish();
        else
            reader.feed(bytes);
        while (const auto line = reader.next()) {
            // The clock is read every few lines: a line takes well under a microsecond.
            if (++lineCount % 64 == 0 && turn.elapsed() >= turnBudget.count()) {
                // A cancel during the turn ends the write here.
                co_await nextTurn();
                turn.restart();
            }
            std::optional<relay::Event> event;
            if (!relay::plainText(*line, said)) {
                event = relay::event(*line);
                if (!event)
                    continue;
                // A "done" or "error" beside a text has no effect.
                if (event->text)
                    said = *event->text;
            }
            if (!event || event->text) {
                // A cancelled caller gets no further piece.
                co_await checkCancelled();
                piece(said);
                continue;
            }
            if (event->done) {
                // The relay ends its answer right after; its connection serves the next request.
                answer.keepConnection();
                // A key the user pressed while the last pieces came in is served before the
                // caller hands the answer over.
                co_await nextTurn();
                co_return;
            }
            if (event->error) {
                if (*event->error == QLatin1String("refused"))
                    throw Failure::refused();
                if (*event->error == QLatin1String("long"))
                    throw Failure::cut();
                throw Failure::noAnswer();
            }
        }
        // A line beyond the bound is a broken stream, like one that ends without "done".
        if (ended || reader.overflowed())
            throw Failure::noAnswer();
    }
}

} // namespace corvane
