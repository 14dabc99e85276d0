// The zsh start-up block, the integration file and the notepad link, on real temporary folders.

#include "Installation.h"

#include <TerminalProtocol/TerminalWire.h>

#include <QProcess>

#include <algorithm>

#include <fcntl.h>

using namespace corvane;
using namespace corvane::test;

namespace {

std::string head(const Installation& world)
{
    return "typeset -g CORVANE_HELPER=" + zshQuoted(world.platform.bundle.helper.toStdString()) +
        "\ntypeset -g CORVANE_NOTEPAD=" + zshQuoted(world.notepad().string()) +
        "\nexport CORVANE_BRIDGE_DIRECTORY=" + zshQuoted(std::getenv("CORVANE_BRIDGE_DIRECTORY")) +
        "\n";
}

ino_t inode(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

TerminalWire::Failure::Kind failureOf(void (*action)())
{
    try {
        action();
    } catch (const TerminalWire::Failure& failure) {
        return failure.kind();
    }
    ADD_FAILURE() << "no TerminalWire::Failure thrown";
    return TerminalWire::Failure::Kind::system;
}

} // namespace

TEST(Installer, CreatesEverythingWhenNothingIsThere)
{
    Installation world;
    EXPECT_FALSE(TerminalIntegration::enabled());

    TerminalIntegration::install();

    EXPECT_EQ(slurp(world.rc()), world.block() + "\n");
    EXPECT_EQ(modeOf(world.rc()), 0600u);
    EXPECT_TRUE(world.backups().empty());
    EXPECT_EQ(modeOf(world.folder()), 0700u);
    EXPECT_EQ(modeOf(world.root / "data/Corvane"), 0700u);
    EXPECT_EQ(fs::read_symlink(world.notepad()).string(), world.platform.bundle.helper.toStdString());
    EXPECT_EQ(slurp(world.integration()), head(world) + script);
    EXPECT_TRUE(TerminalIntegration::enabled());

    fs::remove(world.rc());
    TerminalIntegration::uninstall();
    EXPECT_FALSE(fs::exists(world.rc()));
    EXPECT_TRUE(world.backups().empty());
}

// An existing start-up file: where the block goes, the backup of each change, the mode kept, and
// what is left after taking the block out again.
TEST(Installer, EditsAnExistingFileAndTakesTheBlockOutAgain)
{
    struct Case {
        std::string before;
        std::string installedPrefix; // the file after install() is this, the block, and a line feed
        std::string removed;
    };
    const std::vector<Case> cases = {
        {"", "", "\n"},
        {"export A=1\n", "export A=1\n", "export A=1\n\n"},
        {"export A=1", "export A=1\n", "export A=1\n\n"},
        {"# ünïcödé\n\n", "# ünïcödé\n\n", "# ünïcödé\n\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        Installation world;
        spill(world.rc(), c.before, 0644);

        TerminalIntegration::install();
        EXPECT_EQ(slurp(world.rc()), c.installedPrefix + world.block() + "\n");
        EXPECT_EQ(modeOf(world.rc()), 0644u);
        auto backups = world.backups();
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(slurp(backups[0]), c.before);
        const std::string name = backups[0].filename().string();
        EXPECT_EQ(name.size(), std::string("zshrc-").size() + 36 + std::string(".backup").size());
        EXPECT_EQ(QString::fromStdString(name).toUpper().toStdString(), "ZSHRC-" + name.substr(6, 36) + ".BACKUP")
            << "the identifier is upper case";

        TerminalIntegration::uninstall();
        EXPECT_EQ(slurp(world.rc()), c.removed);
        EXPECT_EQ(modeOf(world.rc()), 0644u);
        EXPECT_EQ(world.backups().size(), 2u);
        EXPECT_FALSE(TerminalIntegration::enabled());

        TerminalIntegration::uninstall();
        EXPECT_EQ(world.backups().size(), 2u) << "nothing to take out: no backup";
    }
}

// Switching off after the integration folder was deleted: the folder comes back for the backup.
TEST(Installer, RemovingABlockKeepsTheLinesAroundItEvenWithoutTheFolder)
{
    Installation world;
    const std::string before = "before\n" + world.block() + "\nafter\n";
    spill(world.rc(), before);
    ASSERT_FALSE(fs::exists(world.folder()));

    TerminalIntegration::uninstall();
    EXPECT_EQ(slurp(world.rc()), "before\n\nafter\n");
    EXPECT_EQ(modeOf(world.folder()), 0700u);
    ASSERT_EQ(world.backups().size(), 1u);
    EXPECT_EQ(slurp(world.backups()[0]), before);
}

TEST(Installer, EditsTheFileALinkPointsToAndKeepsTheLink)
{
    Installation world;
    const fs::path target = world.root / "dotfiles/zshrc";
    spill(target, "export B=2\n", 0640);
    fs::create_symlink("../dotfiles/zshrc", world.rc());

    TerminalIntegration::install();

    ASSERT_TRUE(fs::is_symlink(world.rc()));
    EXPECT_EQ(fs::read_symlink(world.rc()), "../dotfiles/zshrc");
    EXPECT_EQ(slurp(target), "export B=2\n" + world.block() + "\n");
    EXPECT_EQ(modeOf(target), 0640u);
    const auto backups = world.backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(slurp(backups[0]), "export B=2\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(world.root / "dotfiles"), fs::directory_iterator()), 1)
        << "no temporary file left beside the target";
}

TEST(Installer, InstallingAgainWritesNothing)
{
    Installation world;
    spill(world.rc(), "export C=3\n");
    TerminalIntegration::install();
    const ino_t rc = inode(world.rc()), integration = inode(world.integration()), link = inode(world.notepad());
    const std::string text = slurp(world.rc());

    TerminalIntegration::install();

    EXPECT_EQ(inode(world.rc()), rc);
    EXPECT_EQ(inode(world.integration()), integration);
    EXPECT_EQ(inode(world.notepad()), link);
    EXPECT_EQ(slurp(world.rc()), text);
    EXPECT_EQ(world.backups().size(), 1u);
}

// A moved application gets a new link and integration file; a block that names another
// integration file (an older set-up) is put right where it stands, with one backup.
TEST(Installer, RefreshesEverythingAfterTheApplicationMoved)
{
    Installation world;
    const std::string stale = std::string(TerminalIntegration::start) + "\nsource '/old/place/integration.zsh'\n" +
        std::string(TerminalIntegration::end);
    spill(world.rc(), "before\n" + stale + "\nafter\n", 0644);
    TerminalIntegration::install();
    world.placeApplication(world.root / "moved app");
    const ino_t integration = inode(world.integration());

    TerminalIntegration::install();

    EXPECT_EQ(fs::read_symlink(world.notepad()).string(), world.platform.bundle.helper.toStdString());
    EXPECT_EQ(slurp(world.integration()), head(world) + script);
    EXPECT_NE(inode(world.integration()), integration);
    EXPECT_EQ(slurp(world.rc()), "before\n" + world.block() + "\nafter\n");
    const auto backups = world.backups();
    ASSERT_EQ(backups.size(), 1u) << "the move itself leaves the block as it is";
    EXPECT_EQ(slurp(backups[0]), "before\n" + stale + "\nafter\n");
    EXPECT_EQ(modeOf(world.rc()), 0644u);
}

TEST(Installer, RefusesADamagedBlockBothWays)
{
    const std::string start(TerminalIntegration::start), end(TerminalIntegration::end);
    struct Case {
        std::string text;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"a\n" + start + "\nsource x\n", false},
        {end + "\n" + start + "\nsource x\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Installation world;
        spill(world.rc(), c.text, 0644);
        EXPECT_EQ(TerminalIntegration::enabled(), c.enabled);

        EXPECT_EQ(failureOf(&TerminalIntegration::install), TerminalWire::Failure::Kind::invalid);
        EXPECT_EQ(failureOf(&TerminalIntegration::uninstall), TerminalWire::Failure::Kind::invalid);

        EXPECT_EQ(slurp(world.rc()), c.text);
        EXPECT_TRUE(world.backups().empty());
    }
}

TEST(Installer, BothMarkersAnywhereCountAsOn)
{
    Installation world;
    spill(world.rc(), "x " + std::string(TerminalIntegration::end) + " y " + std::string(TerminalIntegration::start));
    EXPECT_TRUE(TerminalIntegration::enabled());
}

TEST(Installer, RefusesAnIncompleteBundleAndTouchesNothing)
{
    struct Case {
        const char* name;
        void (*spoil)(Installation&);
    };
    const std::vector<Case> cases = {
        {"no resources folder", [](Installation& w) { w.platform.bundle.resources.clear(); }},
        {"no script", [](Installation& w) { fs::remove(w.root / "app/share/corvane/terminal.zsh"); }},
        {"no helper", [](Installation& w) { fs::remove(w.root / "app/libexec/corvane/CorvaneBridge"); }},
        {"helper not executable",
         [](Installation& w) { ::chmod((w.root / "app/libexec/corvane/CorvaneBridge").c_str(), 0644); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation world;
        c.spoil(world);
        EXPECT_EQ(failureOf(&TerminalIntegration::install), TerminalWire::Failure::Kind::unavailable);
        EXPECT_FALSE(fs::exists(world.rc()));
        EXPECT_FALSE(fs::exists(world.root / "data"));
    }
}

TEST(Installer, ThrowsTheFileSystemErrorWhenTheFileCannotBeRead)
{
    Installation world;
    spill(world.rc(), "export D=4\n", 0644);
    spill(world.rc(), std::string("\xff\xfe not UTF-8\n"), 0644);
    EXPECT_THROW(TerminalIntegration::install(), fs::filesystem_error);
    EXPECT_EQ(slurp(world.rc()), "\xff\xfe not UTF-8\n");
    EXPECT_FALSE(TerminalIntegration::enabled());
}

// zsh reads back exactly the paths we wrote, single quotes and spaces included.
TEST(Installer, PathsWithQuotesReachZshUnchanged)
{
    Installation world("it's data", "bridge 'x' $HOME");
    world.placeApplication(world.root / "O'Brien's \"app\" $(false)");
    TerminalIntegration::install();

    QProcess zsh;
    zsh.start("zsh", {"-f", "-c",
                      "source \"$1\"; print -r -- $CORVANE_HELPER; print -r -- $CORVANE_NOTEPAD; "
                      "print -r -- $CORVANE_BRIDGE_DIRECTORY",
                      "zsh", QString::fromStdString(world.rc().string())});
    ASSERT_TRUE(zsh.waitForFinished(10000));
    EXPECT_EQ(zsh.readAllStandardError().toStdString(), "");
    EXPECT_EQ(zsh.readAllStandardOutput().toStdString(),
              world.platform.bundle.helper.toStdString() + "\n" + world.notepad().string() + "\n" +
                  std::getenv("CORVANE_BRIDGE_DIRECTORY") + "\n");
}

// A start-up file the user made read-only is refused, whatever the folder allows.
TEST(Installer, RefusesAStartupFileTheUserMayNotWrite)
{
    Installation world;
    spill(world.rc(), "export E=5\n", 0444);

    try {
        TerminalIntegration::install();
        ADD_FAILURE() << "a read-only start-up file was rewritten";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied);
        EXPECT_EQ(error.path1(), world.rc());
        EXPECT_NE(std::string(error.what()).find("not writable"), std::string::npos) << error.what();
    }
    EXPECT_EQ(slurp(world.rc()), "export E=5\n");
    EXPECT_EQ(modeOf(world.rc()), 0444u);
    EXPECT_FALSE(TerminalIntegration::enabled());

    spill(world.rc(), "export E=5\n" + world.block() + "\n", 0444);
    EXPECT_THROW(TerminalIntegration::uninstall(), fs::filesystem_error);
    EXPECT_EQ(slurp(world.rc()), "export E=5\n" + world.block() + "\n");
    EXPECT_TRUE(world.backups().empty());
}

// A hard-linked start-up file (a dotfiles checkout) is edited where it is, so both names see it.
TEST(Installer, EditsAHardLinkedFileInPlace)
{
    Installation world;
    const fs::path other = world.root / "dotfiles/zshrc";
    spill(other, "export F=6\n", 0640);
    fs::create_hard_link(other, world.rc());
    const ino_t before = inode(world.rc());

    TerminalIntegration::install();
    EXPECT_EQ(inode(world.rc()), before);
    EXPECT_EQ(slurp(other), "export F=6\n" + world.block() + "\n");
    EXPECT_EQ(modeOf(other), 0640u);
    EXPECT_EQ(fs::hard_link_count(other), 2u);

    TerminalIntegration::uninstall();
    EXPECT_EQ(inode(world.rc()), before);
    EXPECT_EQ(slurp(other), "export F=6\n\n");
    EXPECT_EQ(world.backups().size(), 2u);
}

// Left by a kill between the temporary file and its rename; removed by the next change, while
// files that only resemble ours stay. Beside the user's file only that file's temporaries go; in
// our own folder every one of ours, a backup's too, whose name is never used again.
TEST(Installer, RemovesTemporaryFilesAKillLeftBehind)
{
    Installation world;
    spill(world.rc(), "export G=7\n");
    const fs::path own = world.folder();
    const std::vector<std::pair<fs::path, bool>> files = {
        {world.home / "..zshrc.corvane-Ab12Cd", false},
        {world.home / "..zshrc.corvane-notes", true},
        {world.home / ".profile.corvane-Ab12Cd", true},
        {own / ".zshrc-0A6E1F52-4C1B-4D0A-9E8B-3C2F1D7A5B60.backup.corvane-Xy34Zw", false},
        {own / ".integration.zsh.corvane-Qr56St", false},
        {own / ".zshrc-0A6E1F52-4C1B-4D0A-9E8B-3C2F1D7A5B60.backup.corvane-notes", true},
        {own / "zshrc-0A6E1F52-4C1B-4D0A-9E8B-3C2F1D7A5B60.backup", true},
    };
    for (const auto& [file, stays] : files)
        spill(file, "half a file");

    TerminalIntegration::install();
    for (const auto& [file, stays] : files)
        EXPECT_EQ(fs::exists(file), stays) << file.filename();
}

// Where zsh looks for .zshrc: ZDOTDIR as a login-less zsh sees it once ~/.zshenv has run, which a
// desktop-started application does not have in its own environment. When zsh cannot say, nothing
// is written anywhere: the home folder's .zshrc may be one that zsh never reads.
TEST(Installer, FindsTheStartupFolderTheWayZshDoes)
{
    struct Case {
        const char* name;
        std::string zshenv;   // written to $HOME/.zshenv, unless empty
        const char* zdotdir;  // in the application's environment; nullptr: unset
        std::string expected; // relative to $HOME; empty: zsh cannot say
    };
    const std::vector<Case> cases = {
        {"only the environment", "", nullptr, ".zshrc"},
        {"exported from .zshenv", "export ZDOTDIR=$HOME/.config/zsh\n", nullptr, ".config/zsh/.zshrc"},
        {".zshenv that prints", "print noise; print -n more\nZDOTDIR=~/z\n", nullptr, "z/.zshrc"},
        {"the environment's own", "", "ENV", "env/.zshrc"},
        {"empty means the home folder", "", "", ".zshrc"},
        {".zshenv that fails", "ZDOTDIR=$HOME/z\nexit 3\n", nullptr, ""},
        {".zshenv that hangs", "read -r _ < ~/nobody\nZDOTDIR=$HOME/z\n", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation world;
        if (!c.zshenv.empty())
            spill(world.home / ".zshenv", c.zshenv);
        if (!c.zdotdir)
            world.environment.unset("ZDOTDIR");
        else
            world.environment.set("ZDOTDIR", *c.zdotdir ? (world.home / "env").string() : "");
        for (const char* folder : {".config/zsh", "z", "env"})
            fs::create_directories(world.home / folder);
        // A pipe that nothing ever writes to.
        ASSERT_EQ(::mkfifo((world.home / "nobody").c_str(), 0600), 0);

        if (c.expected.empty()) {
            EXPECT_FALSE(probeStartupFolder());
            EXPECT_EQ(failureOf(&TerminalIntegration::install), TerminalWire::Failure::Kind::unavailable);
            EXPECT_EQ(failureOf(&TerminalIntegration::uninstall), TerminalWire::Failure::Kind::unavailable);
            EXPECT_FALSE(TerminalIntegration::enabled());
            for (const char* rc : {".zshrc", "z/.zshrc"})
                EXPECT_FALSE(fs::exists(world.home / rc)) << rc;
            EXPECT_FALSE(fs::exists(world.folder()));
            continue;
        }
        const fs::path expected = world.home / c.expected;
        ASSERT_TRUE(probeStartupFolder());
        EXPECT_EQ(TerminalIntegration::configuration(), expected);
        TerminalIntegration::install();
        EXPECT_EQ(slurp(expected), world.block() + "\n");
        EXPECT_TRUE(TerminalIntegration::enabled());
        TerminalIntegration::uninstall();
        EXPECT_FALSE(TerminalIntegration::enabled());
    }
}

// zsh is asked on another thread: however long its start-up files take, the caller goes on, and
// until the answer is in nothing is written. The answer then holds until a zshenv file changes.
TEST(Installer, AsksZshWithoutBlockingAndKeepsTheAnswer)
{
    Installation world;
    world.environment.unset("ZDOTDIR");
    const fs::path gate = world.home / "gate", asked = world.home / "asked";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    spill(world.home / ".zshenv", "print -r asked >> ~/asked\nread -r _ < ~/gate\nZDOTDIR=~/z\n");
    const auto probes = [&] {
        const std::string lines = fs::exists(asked) ? slurp(asked) : std::string();
        return std::count(lines.begin(), lines.end(), '\n');
    };

    std::optional<bool> known;
    const Job job = Job::start(probing(&known));
    EXPECT_TRUE(job.running());
    EXPECT_FALSE(TerminalIntegration::enabled());
    EXPECT_EQ(failureOf(&TerminalIntegration::install), TerminalWire::Failure::Kind::unavailable);
    EXPECT_FALSE(fs::exists(world.rc()));
    EXPECT_FALSE(fs::exists(world.folder()));
    // zsh really waits in its start-up file while the caller runs on.
    ASSERT_TRUE(runUntil([&] { return probes() == 1; }, 10000));
    const int writer = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0) << "zsh no longer waits: the caller waited for it";
    EXPECT_FALSE(known.has_value());
    ::close(writer);
    ASSERT_TRUE(runUntil([&] { return known.has_value(); }, 10000));
    EXPECT_TRUE(*known);
    EXPECT_EQ(TerminalIntegration::configuration(), world.home / "z/.zshrc");

    // Asked again with nothing changed: answered at once, without zsh.
    known.reset();
    EXPECT_FALSE(Job::start(probing(&known)).running());
    EXPECT_EQ(known, true);
    EXPECT_EQ(probes(), 1);

    // A changed .zshenv: the old answer no longer counts.
    spill(world.home / ".zshenv", "print -r asked >> ~/asked\nZDOTDIR=~/y\n");
    EXPECT_FALSE(TerminalIntegration::enabled());
    EXPECT_TRUE(probeStartupFolder());
    EXPECT_EQ(probes(), 2);
    EXPECT_EQ(TerminalIntegration::configuration(), world.home / "y/.zshrc");
}
