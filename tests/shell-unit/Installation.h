#pragma once

// A private world for the installer: a temporary folder holding an application tree (script and
// helper), the start-up folder ($ZDOTDIR), the application-support folder ($XDG_DATA_HOME) and the
// bridge folder, with the fake bundle pointing at the application tree.

#include "../terminal/Environment.h"
#include "ShellFiles.h"
#include "FakePlatform.h"
#include "StartupFolder.h"
#include "Terminal.h"

#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::test {

namespace fs = std::filesystem;

inline mode_t modeOf(const fs::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

inline const std::string script = "# the bundle's script\nbindkey -M emacs '^X^E' nothing\n";

// Only for paths without single quotes; zsh itself checks the others.
inline std::string zshQuoted(const std::string& path)
{
    return "'" + path + "'";
}

class Installation {
public:
    explicit Installation(const std::string& dataName = "data", const std::string& bridgeName = "bridge")
    {
        char pattern[] = "/tmp/corvane-shell-XXXXXX";
        root = ::mkdtemp(pattern);
        home = root / "home";
        fs::create_directories(home);
        environment.set("HOME", home.string());
        environment.set("ZDOTDIR", home.string());
        environment.set("XDG_DATA_HOME", (root / dataName).string());
        environment.set("CORVANE_BRIDGE_DIRECTORY", (root / bridgeName).string());
        placeApplication(root / "app");
        EXPECT_TRUE(probeStartupFolder());
    }
    ~Installation()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // An application tree at `where`, which the bundle then names.
    void placeApplication(const fs::path& where)
    {
        spill(where / "share/corvane/terminal.zsh", script);
        spill(where / "libexec/corvane/CorvaneBridge", "#!/bin/sh\nexit 0\n", 0755);
        platform.bundle.resources = QString::fromStdString((where / "share/corvane").string());
        platform.bundle.helper = QString::fromStdString((where / "libexec/corvane/CorvaneBridge").string());
    }

    fs::path rc() const { return home / ".zshrc"; }
    fs::path folder() const { return TerminalIntegration::directory(); }
    fs::path integration() const { return folder() / "integration.zsh"; }
    fs::path notepad() const { return folder() / "bin/corvane-notepad"; }

    std::string block() const
    {
        const std::string path = zshQuoted(integration().string());
        return std::string(TerminalIntegration::start) + "\n[[ -r " + path + " ]] && source " + path + "\n" +
            std::string(TerminalIntegration::end);
    }

    std::vector<fs::path> backups() const
    {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder(), error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("zshrc-") && name.ends_with(".backup"))
                found.push_back(entry.path());
        }
        return found;
    }

    fs::path root;
    fs::path home;
    Environment environment;
    FakePlatform platform;
};

} // namespace corvane::test
