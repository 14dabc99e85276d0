// The integration under each of zsh's options flipped in the user's .zshrc, one at a time: it
// loads, and adds nothing to what the shell prints. zsh parses the sourced file under the user's
// options, so an option that changes the parse would otherwise break it.

#include "Installation.h"

#include <QProcess>

using namespace corvane;
using namespace corvane::test;

namespace {

struct Printed {
    std::string out, error;
};

// Interactive shells started side by side, one per start-up folder, each reading `commands` on
// standard input; what each printed, in the same order.
std::vector<Printed> runZsh(const std::vector<fs::path>& folders, const std::string& commands)
{
    std::vector<std::unique_ptr<QProcess>> shells;
    for (const fs::path& folder : folders) {
        auto zsh = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ZDOTDIR", QString::fromStdString(folder.string()));
        zsh->setProcessEnvironment(environment);
        zsh->start("zsh", {"-i"});
        zsh->write(QByteArray::fromStdString(commands));
        zsh->closeWriteChannel();
        shells.push_back(std::move(zsh));
    }
    std::vector<Printed> printed;
    for (auto& zsh : shells) {
        if (!zsh->waitForFinished(20000)) {
            zsh->kill();
            zsh->waitForFinished(1000);
            ADD_FAILURE() << "zsh did not end";
        }
        printed.push_back({zsh->readAllStandardOutput().toStdString(), zsh->readAllStandardError().toStdString()});
    }
    return printed;
}

std::vector<std::string> optionNames()
{
    QProcess zsh;
    zsh.start("zsh", {"-f", "-c", "print -l ${(ko)options}"});
    zsh.waitForFinished(10000);
    std::vector<std::string> names;
    for (const QByteArray& line : zsh.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            names.push_back(line.toStdString());
    return names;
}

} // namespace

TEST(ShellOptions, EachOptionFlippedTheIntegrationLoadsAndPrintsNothing)
{
    Installation world;
    world.platform.bundle.resources = CORVANE_SOURCE_DIR "/App/Resources";
    // No prompts: the shells read their commands from a pipe.
    const std::string settle = "PS1= PS2= RPS1= PROMPT_EOL_MARK=\n";
    const std::string probe =
        "(( ${+functions[_corvane_rewrite]} && ${+functions[_corvane_precmd]} )) && print -r -- loaded || print -r -- missing\n"
        "exit\n";
    spill(world.rc(), settle);
    TerminalIntegration::install();
    const std::string block = world.block() + "\n";

    std::vector<std::string> names = optionNames();
    ASSERT_GT(names.size(), 150u);
    // A restricted shell may not source a file by its path at all.
    std::erase(names, "restricted");
    // The same start-up file with and without the block, in a folder of each option's own, so
    // that what the shells print names the same file.
    std::vector<fs::path> bare, with;
    for (const std::string& name : names) {
        const std::string flip = "if [[ -o " + name + " ]]; then unsetopt " + name + "; else setopt " + name + "; fi\n";
        bare.push_back(world.root / "bare" / name);
        with.push_back(world.root / "with" / name);
        spill(bare.back() / ".zshrc", settle + flip);
        spill(with.back() / ".zshrc", settle + flip + block);
    }
    int flipped = 0;
    for (std::size_t first = 0; first < names.size(); first += 16) {
        const std::size_t last = std::min(names.size(), first + 16);
        const auto without = runZsh({bare.begin() + first, bare.begin() + last}, probe);
        const auto loaded = runZsh({with.begin() + first, with.begin() + last}, probe);
        for (std::size_t i = first; i < last; ++i) {
            const std::string& name = names[i];
            SCOPED_TRACE(name);
            const Printed& before = without[i - first];
            Printed after = loaded[i - first];
            for (std::size_t at; (at = after.error.find("/with/")) != std::string::npos;)
                after.error.replace(at, 6, "/bare/");
            if (before.out == "missing\n") {
                EXPECT_EQ(after.out, "loaded\n");
                ++flipped;
            } else {
                // The option stops the shell from running commands at all.
                EXPECT_EQ(after.out, before.out);
            }
            // Options that trace what the shell reads or runs print our lines as they print the
            // user's.
            if (name == "xtrace" || name == "verbose" || name == "sourcetrace") {
                EXPECT_EQ(after.error.find("error"), std::string::npos) << after.error;
                continue;
            }
            EXPECT_EQ(after.error, before.error);
        }
    }
    EXPECT_GT(flipped, 150);
}
