#include "TerminalIntegration.h"

#include "Platform/Bundle.h"

#include <TerminalProtocol/TerminalWire.h>

#include <QFile>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace fs = std::filesystem;
using platform::Bundle;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int code)
{
    throw fs::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

fs::path home()
{
    if (const char* folder = std::getenv("HOME"); folder && *folder)
        return folder;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

bool isUTF8(const std::string& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size()))));
    return !decoder.hasError();
}

std::string readAll(const fs::path& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        fail("cannot open", path, errno);
    std::string content;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int code = errno;
            ::close(descriptor);
            fail("cannot read", path, code);
        }
        if (got == 0)
            break;
        content.append(chunk, std::size_t(got));
    }
    ::close(descriptor);
    return content;
}

std::string readText(const fs::path& path)
{
    std::string content = readAll(path);
    if (!isUTF8(content))
        fail("not UTF-8 text", path, EILSEQ);
    return content;
}

// A new file beside the target, complete and with its final mode, then renamed over it: a reader
// (or a kill at any moment) sees the old content or the new, never a part.
void writeAtomically(const fs::path& path, const std::string& content, mode_t mode)
{
    fs::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    std::string temporary = (folder / ("." + path.filename().string() + ".corvane-XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0)
        fail("cannot create a temporary file", temporary, errno);
    auto giveUp = [&](const char* what, int code) {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        fail(what, path, code);
    };
    std::string_view rest(content);
    while (!rest.empty()) {
        const ssize_t written = ::write(descriptor, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            giveUp("cannot write", written < 0 ? errno : EIO);
        rest.remove_prefix(std::size_t(written));
    }
    if (::fchmod(descriptor, mode) != 0)
        giveUp("cannot set permissions", errno);
    if (::fsync(descriptor) != 0)
        giveUp("cannot write", errno);
    if (::close(descriptor) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        fail("cannot write", path, code);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        fail("cannot replace", path, code);
    }
}

// mkdir -p; folders made here get `mode`.
void makeFolders(const fs::path& folder, mode_t mode)
{
    fs::path partial;
    for (const fs::path& part : folder) {
        partial /= part;
        if (part.empty() || partial == partial.root_path())
            continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            fail("cannot create the folder", partial, errno);
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        fail("cannot create the folder", folder, errno);
    if (!S_ISDIR(status.st_mode))
        fail("cannot create the folder", folder, ENOTDIR);
}

// Follows a chain of symbolic links to the file that is really edited, even one that does not
// exist yet, so that a linked start-up file stays a link.
fs::path followLinks(fs::path path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        std::error_code error;
        const fs::path target = fs::read_symlink(path, error);
        if (error)
            return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

std::optional<std::string> linkDestination(const fs::path& link)
{
    std::error_code error;
    fs::path destination = fs::read_symlink(link, error);
    if (error)
        return std::nullopt;
    return destination.string();
}

// The path in single quotes for zsh, each quote inside written as '\''.
std::string zshQuoted(std::string_view path)
{
    std::string result = "'";
    for (const char c : path) {
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    result += '\'';
    return result;
}

} // namespace

fs::path TerminalIntegration::directory()
{
    fs::path support;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        support = data;
    else
        support = home() / ".local" / "share";
    return support / "Corvane" / "Terminal";
}

fs::path TerminalIntegration::configuration()
{
    if (const char* folder = std::getenv("ZDOTDIR"))
        return fs::path(folder) / ".zshrc";
    return home() / ".zshrc";
}

bool TerminalIntegration::enabled()
{
    try {
        const std::string text = readText(configuration());
        return text.find(start) != std::string::npos && text.find(end) != std::string::npos;
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

void TerminalIntegration::install()
{
    const Bundle& bundle = Bundle::current();
    const QString resources = bundle.resourcesPath();
    if (resources.isEmpty())
        throw TerminalWire::Failure::unavailable();
    const fs::path script = fs::path(localPath(resources)) / "terminal.zsh";
    const std::string helper = localPath(bundle.helperPath());
    struct stat status {};
    if (::stat(script.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        throw TerminalWire::Failure::unavailable();
    if (helper.empty() || ::stat(helper.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::access(helper.c_str(), X_OK) != 0)
        throw TerminalWire::Failure::unavailable();

    const fs::path folder = directory();
    makeFolders(folder, 0700);

    const fs::path notepad = folder / "bin" / "corvane-notepad";
    if (linkDestination(notepad) != helper) {
        makeFolders(notepad.parent_path(), 0777);
        std::error_code ignored;
        fs::remove(notepad, ignored);
        if (::symlink(helper.c_str(), notepad.c_str()) != 0)
            fail("cannot create the notepad link", notepad, errno);
    }

    std::string text;
    text += "typeset -g CORVANE_HELPER=" + zshQuoted(helper) + "\n";
    text += "typeset -g CORVANE_NOTEPAD=" + zshQuoted(notepad.string()) + "\n";
    text += "export CORVANE_BRIDGE_DIRECTORY=" + zshQuoted(TerminalWire::directory().string()) + "\n";
    text += readText(script);

    const fs::path integration = folder / "integration.zsh";
    bool current = false;
    try {
        current = readText(integration) == text;
    } catch (const fs::filesystem_error&) {
    }
    if (!current)
        writeAtomically(integration, text, 0600);

    const std::string path = zshQuoted(integration.string());
    update(std::string(start) + "\n[[ -r " + path + " ]] && source " + path + "\n" + std::string(end));
}

void TerminalIntegration::uninstall()
{
    update(std::nullopt);
}

void TerminalIntegration::update(const std::optional<std::string>& block)
{
    const fs::path file = followLinks(configuration());

    struct stat status {};
    const bool existed = ::stat(file.c_str(), &status) == 0;
    if (!existed && errno != ENOENT)
        fail("cannot read", file, errno);
    const std::string text = existed ? readText(file) : std::string();

    std::string changed = text;
    const std::size_t first = text.find(start);
    if (first != std::string::npos) {
        const std::size_t last = text.find(end, first + start.size());
        if (last == std::string::npos)
            throw TerminalWire::Failure::invalid();
        changed.replace(first, last + end.size() - first, block.value_or(std::string()));
    } else if (block) {
        if (!changed.empty() && changed.back() != '\n')
            changed += '\n';
        changed += *block + "\n";
    }
    if ((first == std::string::npos && !block) || changed == text)
        return;

    mode_t mode = 0600;
    if (existed) {
        const std::string name = "zshrc-" +
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".backup";
        writeAtomically(directory() / name, text, status.st_mode & 0777);
        if (::stat(file.c_str(), &status) != 0)
            fail("cannot read the attributes of", file, errno);
        mode = status.st_mode & 07777;
    }
    writeAtomically(file, changed, mode);
}

} // namespace corvane
