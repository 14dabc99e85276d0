#include "TerminalIntegration.h"

#include "Platform/Bundle.h"

#include <TerminalProtocol/TerminalWire.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QThreadPool>
#include <QUuid>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>
#include <system_error>

#include <dirent.h>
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

std::string temporaryPrefix(const fs::path& path)
{
    return "." + path.filename().string() + ".corvane-";
}

// Temporary files of ours that a kill between their creation and their rename left behind.
void removeTemporaries(const fs::path& folder, const std::function<bool(std::string_view)>& ours)
{
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (!ours(name))
            continue;
        struct stat status {};
        if (::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == ::getuid())
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

// Beside a file of the user's, only the temporaries of that file.
void removeStaleTemporaries(const fs::path& folder, const fs::path& path)
{
    const std::string prefix = temporaryPrefix(path);
    removeTemporaries(folder, [&](std::string_view name) {
        return name.size() == prefix.size() + 6 && name.starts_with(prefix);
    });
}

// In a folder of our own, every temporary: a backup's name is new each time, so the next backup
// never matches the one a kill left.
void removeOwnTemporaries(const fs::path& folder)
{
    constexpr std::string_view mark = ".corvane-";
    removeTemporaries(folder, [&](std::string_view name) {
        return name.size() > 1 + mark.size() + 6 && name.starts_with('.') &&
            name.substr(name.size() - 6 - mark.size(), mark.size()) == mark;
    });
}

void writeAll(int descriptor, std::string_view rest, const std::function<void(const char*, int)>& giveUp)
{
    while (!rest.empty()) {
        const ssize_t written = ::write(descriptor, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            giveUp("cannot write", written < 0 ? errno : EIO);
        rest.remove_prefix(std::size_t(written));
    }
}

// A new file beside the target, complete and with its final mode, then renamed over it: a reader
// (or a kill at any moment) sees the old content or the new, never a part.
void writeAtomically(const fs::path& path, const std::string& content, mode_t mode)
{
    fs::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    removeStaleTemporaries(folder, path);
    std::string temporary = (folder / (temporaryPrefix(path) + "XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0)
        fail("cannot create a temporary file", temporary, errno);
    auto giveUp = [&](const char* what, int code) {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        fail(what, path, code);
    };
    writeAll(descriptor, content, giveUp);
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

// For a file with several hard links: a rename would split it from its other names, so it is
// rewritten where it is (the backup taken before is what a kill in the middle leaves to recover).
void writeInPlace(const fs::path& path, const std::string& content)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        fail("cannot open", path, errno);
    auto giveUp = [&](const char* what, int code) {
        ::close(descriptor);
        fail(what, path, code);
    };
    writeAll(descriptor, content, giveUp);
    if (::ftruncate(descriptor, off_t(content.size())) != 0)
        giveUp("cannot write", errno);
    if (::fsync(descriptor) != 0)
        giveUp("cannot write", errno);
    if (::close(descriptor) != 0)
        fail("cannot write", path, errno);
}

// The user made the file read-only (or it is not theirs): a rename needs only the folder, so it
// would replace the file anyway. Checked on the mode too, since access() lets root write anything.
bool writable(const fs::path& path, const struct stat& status)
{
    if (::access(path.c_str(), W_OK) != 0)
        return false;
    return status.st_uid != ::getuid() || (status.st_mode & S_IWUSR) != 0;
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

void writeIfChanged(const fs::path& path, const std::string& text, mode_t mode)
{
    try {
        if (readText(path) == text)
            return;
    } catch (const fs::filesystem_error&) {
    }
    writeAtomically(path, text, mode);
}

// The command-line coding assistants that get the notepad as their external editor.
constexpr std::array<std::string_view, 1> assistants = {"claude"};

// Starts the program of its own name that comes next on PATH, with the notepad as its editor and
// the user's editor (as the command line set it, with a prefix assignment or through env) kept
// for the notepad to fall back to. Its folder leaves PATH again, so that the assistant's own
// commands see the user's PATH.
std::string starter(const fs::path& folder, const fs::path& notepad)
{
    const std::string editor = zshQuoted(notepad.string()) + " --editor";
    return "#!/bin/sh\n"
           "# Written by Corvane: starts the program of this name that comes next on PATH with\n"
           "# Corvane's notepad as its external editor, which opens your own editor unless Corvane\n"
           "# is rewriting the draft.\n"
           "folder=" + zshQuoted(folder.string()) + "\n"
           "notepad=" + zshQuoted(editor) + "\n"
           "own=${VISUAL:-${EDITOR-}}\n"
           "[ \"$own\" = \"$notepad\" ] && own=${CORVANE_ORIGINAL_EDITOR-}\n"
           "rest= between=\n"
           "IFS=:\n"
           "set -f\n"
           "for entry in $PATH; do\n"
           "  [ \"$entry\" = \"$folder\" ] && continue\n"
           "  rest=$rest$between$entry between=:\n"
           "done\n"
           "unset IFS\n"
           "set +f\n"
           "CORVANE_ORIGINAL_EDITOR=$own CORVANE_DRAFT_EDITOR=1 VISUAL=$notepad EDITOR=$notepad PATH=$rest\n"
           "export CORVANE_ORIGINAL_EDITOR CORVANE_DRAFT_EDITOR VISUAL EDITOR PATH\n"
           "exec \"${0##*/}\" \"$@\"\n";
}

// What the environment says, as zsh reads it: an empty ZDOTDIR counts as unset.
fs::path environmentFolder()
{
    if (const char* folder = std::getenv("ZDOTDIR"); folder && *folder)
        return folder;
    return home();
}

std::string statKey(const fs::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return "-";
    return std::to_string(status.st_ino) + ":" + std::to_string(status.st_size) + ":" +
        std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

// Long enough for a .zshenv that loads a lot; it runs on its own thread.
constexpr int probeBound = 5000;

// A desktop-started application does not see a ZDOTDIR that ~/.zshenv exports, so a login-less
// zsh is asked, bounded in time. Output that the start-up files print comes before the marker.
// Runs on a worker thread.
std::optional<fs::path> askZsh()
{
    static const QString marker = QStringLiteral("\x1f" "corvane-zdotdir" "\x1f");
    QProcess zsh;
    zsh.setProgram(QStringLiteral("zsh"));
    zsh.setArguments({QStringLiteral("-c"), QStringLiteral("print -rn -- $1${ZDOTDIR:-$HOME}"),
                      QStringLiteral("zsh"), marker});
    zsh.setStandardInputFile(QProcess::nullDevice());
    zsh.setStandardErrorFile(QProcess::nullDevice());
    zsh.start();
    if (!zsh.waitForStarted(probeBound))
        return std::nullopt;
    if (!zsh.waitForFinished(probeBound)) {
        zsh.kill();
        zsh.waitForFinished(1000);
        return std::nullopt;
    }
    if (zsh.exitStatus() != QProcess::NormalExit || zsh.exitCode() != 0)
        return std::nullopt;
    const QByteArray output = zsh.readAllStandardOutput();
    const QByteArray tag = marker.toUtf8();
    const qsizetype at = output.lastIndexOf(tag);
    if (at < 0)
        return std::nullopt;
    const QByteArray folder = output.mid(at + tag.size());
    if (folder.isEmpty() || !folder.startsWith('/'))
        return std::nullopt;
    return fs::path(folder.toStdString());
}

// What zsh's answer depends on: the environment and the zshenv files it reads first.
std::string probeKey()
{
    const char* zdotdir = std::getenv("ZDOTDIR");
    return home().string() + '\0' + (zdotdir ? "=" + std::string(zdotdir) : "-") + '\0' +
        statKey(environmentFolder() / ".zshenv") + '\0' + statKey("/etc/zsh/zshenv") + '\0' +
        statKey("/etc/zshenv");
}

struct Answer {
    std::string key;
    fs::path folder;
};
std::optional<Answer> answer;

using Asked = Resolver<std::optional<fs::path>>;
// Those who wait for a probe that runs, by its key: one zsh answers them all.
std::map<std::string, std::vector<Asked>> waiting;

auto askedOffThread(const std::string& key)
{
    return waitFor<std::optional<fs::path>>([key](Asked done) {
        std::vector<Asked>& those = waiting[key];
        those.push_back(done);
        if (those.size() == 1) {
            QThreadPool::globalInstance()->start([key] {
                const std::optional<fs::path> folder = askZsh();
                if (QCoreApplication* application = QCoreApplication::instance())
                    QMetaObject::invokeMethod(application, [key, folder] {
                        auto node = waiting.extract(key);
                        if (!node.empty())
                            for (Asked& each : node.mapped())
                                each(folder);
                    }, Qt::QueuedConnection);
            });
        }
        return std::function<void()>{};
    });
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

Task<bool> TerminalIntegration::probed()
{
    const std::string key = probeKey();
    if (answer && answer->key == key)
        co_return true;
    const std::optional<fs::path> folder = co_await askedOffThread(key);
    if (!folder)
        co_return false;
    answer = Answer{key, *folder};
    co_return true;
}

fs::path TerminalIntegration::configuration()
{
    if (!answer || answer->key != probeKey())
        throw TerminalWire::Failure::unavailable();
    return answer->folder / ".zshrc";
}

bool TerminalIntegration::enabled()
{
    try {
        const std::string text = readText(configuration());
        return text.find(start) != std::string::npos && text.find(end) != std::string::npos;
    } catch (const fs::filesystem_error&) {
        return false;
    } catch (const TerminalWire::Failure&) {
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
    // Nothing is written while zsh has not said where it reads its start-up files.
    (void)configuration();

    const fs::path folder = directory();
    makeFolders(folder, 0700);
    removeOwnTemporaries(folder);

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

    // The starters of the coding assistants, which the script puts first on PATH for a command
    // line that names one.
    const fs::path starters = folder / "assistants";
    makeFolders(starters, 0700);
    for (const std::string_view name : assistants)
        writeIfChanged(starters / name, starter(starters, notepad), 0700);

    const fs::path integration = folder / "integration.zsh";
    writeIfChanged(integration, text, 0600);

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

    if (!existed) {
        writeAtomically(file, changed, 0600);
        return;
    }
    if (!writable(file, status))
        fail("the start-up file is not writable", file, EACCES);
    // The folder may have been deleted since the block went in; the backup needs it.
    makeFolders(directory(), 0700);
    removeOwnTemporaries(directory());
    const std::string name = "zshrc-" +
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".backup";
    writeAtomically(directory() / name, text, status.st_mode & 0777);
    if (::stat(file.c_str(), &status) != 0)
        fail("cannot read the attributes of", file, errno);
    if (status.st_nlink > 1)
        writeInPlace(file, changed);
    else
        writeAtomically(file, changed, status.st_mode & 07777);
}

} // namespace corvane
