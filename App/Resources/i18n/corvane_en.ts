<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="menu.settings">
        <source>Settings…</source>
        <translation>Settings…</translation>
    </message>
    <message id="menu.quit">
        <source>Quit Corvane</source>
        <translation>Quit Corvane</translation>
    </message>
    <message id="settings.title">
        <source>Corvane Settings</source>
        <translation>Corvane Settings</translation>
    </message>
    <message id="settings.tab.general">
        <source>General</source>
        <translation>General</translation>
    </message>
    <message id="settings.tab.shortcuts">
        <source>Shortcuts</source>
        <translation>Shortcuts</translation>
    </message>
    <message id="settings.tab.plan">
        <source>Account</source>
        <translation>Account</translation>
    </message>
    <message id="menu.open">
        <source>Open Compose Box</source>
        <translation>Open Compose Box</translation>
    </message>
    <message id="menu.copyLast">
        <source>Copy Last Answer</source>
        <translation>Copy Last Answer</translation>
    </message>
    <message id="menu.help">
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message id="settings.target">
        <source>Translate into</source>
        <translation>Translate into</translation>
    </message>
    <message id="first.choose">
        <source>Choose a language</source>
        <translation>Choose a language</translation>
    </message>
    <message id="box.placeholder">
        <source>Write or paste your text</source>
        <translation>Write or paste your text</translation>
    </message>
    <message id="box.translate">
        <source>Translate</source>
        <translation>Translate</translation>
    </message>
    <message id="box.improve">
        <source>Improve</source>
        <translation>Improve</translation>
    </message>
    <message id="box.update.key">
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message id="box.allow">
        <source>Allow typing</source>
        <translation>Allow typing</translation>
    </message>
    <message id="box.esc">
        <source>esc</source>
        <translation>esc</translation>
    </message>
    <message id="box.key.improve">
        <source>Ctrl+↵</source>
        <translation>Ctrl+↵</translation>
    </message>
    <message id="show.key.copy">
        <source>Ctrl+C</source>
        <translation>Ctrl+C</translation>
    </message>
    <message id="box.key.update">
        <source>Ctrl+U</source>
        <translation>Ctrl+U</translation>
    </message>
    <message id="tray.none">
        <source>Corvane found no tray on this desktop, so it shows no icon. Start Corvane again to open its menu.</source>
        <translation>Corvane found no tray on this desktop, so it shows no icon. Start Corvane again to open its menu.</translation>
    </message>
    <message id="box.close">
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message id="box.copied">
        <source>The answer is on the clipboard. Paste it where you like.</source>
        <translation>The answer is on the clipboard. Paste it where you like.</translation>
    </message>
    <message id="box.tooLong">
        <source>This text is too long: at most %@ characters.</source>
        <translation>This text is too long: at most %@ characters.</translation>
    </message>
    <message id="box.length">
        <source>Your text has %@ characters.</source>
        <translation>Your text has %@ characters.</translation>
    </message>
    <message id="box.limit.fair">
        <source>You have reached the fair-use limit for now.</source>
        <translation>You have reached the fair-use limit for now.</translation>
    </message>
    <message id="box.renews">
        <source>It renews at %@.</source>
        <translation>It renews at %@.</translation>
    </message>
    <message id="box.unreachable">
        <source>The relay cannot be reached. Check your connection.</source>
        <translation>The relay cannot be reached. Check your connection.</translation>
    </message>
    <message id="box.noRelay">
        <source>No relay address is set for this copy of Corvane, so it cannot rewrite anything. The README says how to set one.</source>
        <translation>No relay address is set for this copy of Corvane, so it cannot rewrite anything. The README says how to set one.</translation>
    </message>
    <message id="box.keyring">
        <source>Your keyring did not give Corvane its account key. Unlock the keyring, or let Corvane create one, and try again.</source>
        <translation>Your keyring did not give Corvane its account key. Unlock the keyring, or let Corvane create one, and try again.</translation>
    </message>
    <message id="keyring.default">
        <source>Default keyring</source>
        <translation>Default keyring</translation>
    </message>
    <message id="box.noAnswer">
        <source>No answer came back. Try again.</source>
        <translation>No answer came back. Try again.</translation>
    </message>
    <message id="box.refused">
        <source>The relay declined this text.</source>
        <translation>The relay declined this text.</translation>
    </message>
    <message id="box.slow">
        <source>Too many requests at once. Wait a moment.</source>
        <translation>Too many requests at once. Wait a moment.</translation>
    </message>
    <message id="box.update">
        <source>This version is no longer supported. Please update.</source>
        <translation>This version is no longer supported. Please update.</translation>
    </message>
    <message id="box.cut">
        <source>The answer was too long and was cut off.</source>
        <translation>The answer was too long and was cut off.</translation>
    </message>
    <message id="menu.inPlace">
        <source>Rewrite Selection</source>
        <translation>Rewrite Selection</translation>
    </message>
    <message id="inplace.permission">
        <source>Allow Corvane to use accessibility to read your text.</source>
        <translation>Allow Corvane to use accessibility to read your text.</translation>
    </message>
    <message id="inplace.select">
        <source>Select some text first.</source>
        <translation>Select some text first.</translation>
    </message>
    <message id="show.own">
        <source>Corvane can’t rewrite its own windows.</source>
        <translation>Corvane can’t rewrite its own windows.</translation>
    </message>
    <message id="show.password">
        <source>Password fields stay private.</source>
        <translation>Password fields stay private.</translation>
    </message>
    <message id="inplace.here">
        <source>Select the text in the terminal, or turn on the terminal integration.</source>
        <translation>Select the text in the terminal, or turn on the terminal integration.</translation>
    </message>
    <message id="terminal.unavailable">
        <source>The terminal didn’t hand over its command line.</source>
        <translation>The terminal didn’t hand over its command line.</translation>
    </message>
    <message id="inplace.copied">
        <source>The answer is on the clipboard: paste it where you want it.</source>
        <translation>The answer is on the clipboard: paste it where you want it.</translation>
    </message>
    <message id="inplace.copied.prompt">
        <source>The improved text is on the clipboard: paste it where you want it.</source>
        <translation>The improved text is on the clipboard: paste it where you want it.</translation>
    </message>
    <message id="inplace.moved">
        <source>The text changed or lost focus; the answer is on the clipboard.</source>
        <translation>The text changed or lost focus; the answer is on the clipboard.</translation>
    </message>
    <message id="inplace.moved.prompt">
        <source>The text changed or lost focus; the improved text is on the clipboard.</source>
        <translation>The text changed or lost focus; the improved text is on the clipboard.</translation>
    </message>
    <message id="inplace.moved.text">
        <source>The prompt changed or lost focus; the answer is on the clipboard.</source>
        <translation>The prompt changed or lost focus; the answer is on the clipboard.</translation>
    </message>
    <message id="inplace.moved.text.prompt">
        <source>The prompt changed or lost focus; the improved text is on the clipboard.</source>
        <translation>The prompt changed or lost focus; the improved text is on the clipboard.</translation>
    </message>
    <message id="inplace.working">
        <source>Translating…</source>
        <translation>Translating…</translation>
    </message>
    <message id="inplace.working.prompt">
        <source>Improving…</source>
        <translation>Improving…</translation>
    </message>
    <message id="show.replace">
        <source>Replace</source>
        <translation>Replace</translation>
    </message>
    <message id="show.copy">
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
    <message id="show.copied">
        <source>Copied</source>
        <translation>Copied</translation>
    </message>
    <message id="show.language">
        <source>Language</source>
        <translation>Language</translation>
    </message>
    <message id="shortcut.record">
        <source>Record Shortcut</source>
        <translation>Record Shortcut</translation>
    </message>
    <message id="shortcut.press">
        <source>Press keys…</source>
        <translation>Press keys…</translation>
    </message>
    <message id="shortcut.clear">
        <source>Clear</source>
        <translation>Clear</translation>
    </message>
    <message id="shortcut.taken">
        <source>That shortcut is taken by another program.</source>
        <translation>That shortcut is taken by another program.</translation>
    </message>
    <message id="shortcut.heldBy">
        <source>“%1” already uses that shortcut.</source>
        <translation>“%1” already uses that shortcut.</translation>
    </message>
    <message id="settings.wayland">
        <source>This is a Wayland session: Corvane runs through XWayland. Its hot keys work only while an X11 window has the focus, and it can paste and type only into X11 applications.</source>
        <translation>This is a Wayland session: Corvane runs through XWayland. Its hot keys work only while an X11 window has the focus, and it can paste and type only into X11 applications.</translation>
    </message>
    <message id="menu.update">
        <source>Check for Updates…</source>
        <translation>Check for Updates…</translation>
    </message>
    <message id="settings.interface">
        <source>Interface language</source>
        <translation>Interface language</translation>
    </message>
    <message id="settings.interface.system">
        <source>System</source>
        <translation>System</translation>
    </message>
    <message id="settings.login">
        <source>Open at login</source>
        <translation>Open at login</translation>
    </message>
    <message id="permission.title">
        <source>Accessibility</source>
        <translation>Accessibility</translation>
    </message>
    <message id="permission.on">
        <source>Allowed</source>
        <translation>Allowed</translation>
    </message>
    <message id="permission.off">
        <source>Not allowed</source>
        <translation>Not allowed</translation>
    </message>
    <message id="permission.allow">
        <source>Allow…</source>
        <translation>Allow…</translation>
    </message>
    <message id="permission.note">
        <source>%@ reads the selected text and types the answer through the desktop's accessibility.</source>
        <translation>%@ reads the selected text and types the answer through the desktop's accessibility.</translation>
    </message>
    <message id="settings.shortcut">
        <source>Shortcut</source>
        <translation>Shortcut</translation>
    </message>
    <message id="settings.shortcut.box">
        <source>Compose box</source>
        <translation>Compose box</translation>
    </message>
    <message id="settings.shortcut.taken">
        <source>The desktop already uses this shortcut.</source>
        <translation>The desktop already uses this shortcut.</translation>
    </message>
    <message id="settings.shortcut.selection">
        <source>Rewrite in place</source>
        <translation>Rewrite in place</translation>
    </message>
    <message id="settings.shortcut.selection.note">
        <source>Selected text, the field you type in, or the terminal's command line.</source>
        <translation>Selected text, the field you type in, or the terminal's command line.</translation>
    </message>
    <message id="settings.shortcut.browsers">
        <source>Chromium and applications built on Electron show their text only with their accessibility switched on: start them with --force-renderer-accessibility, or start an Electron application with the environment variable ACCESSIBILITY_ENABLED=1.</source>
        <translation>Chromium and applications built on Electron show their text only with their accessibility switched on: start them with --force-renderer-accessibility, or start an Electron application with the environment variable ACCESSIBILITY_ENABLED=1.</translation>
    </message>
    <message id="terminal.title">
        <source>Terminal (zsh)</source>
        <translation>Terminal (zsh)</translation>
    </message>
    <message id="terminal.note">
        <source>Rewrite the command line with Ctrl+X Ctrl+E.</source>
        <translation>Rewrite the command line with Ctrl+X Ctrl+E.</translation>
    </message>
    <message id="terminal.enable">
        <source>Turn On</source>
        <translation>Turn On</translation>
    </message>
    <message id="terminal.disable">
        <source>Turn Off</source>
        <translation>Turn Off</translation>
    </message>
    <message id="terminal.restart">
        <source>Open a new terminal window for the change to take effect.</source>
        <translation>Open a new terminal window for the change to take effect.</translation>
    </message>
    <message id="terminal.failed">
        <source>The zsh start-up file could not be changed.</source>
        <translation>The zsh start-up file could not be changed.</translation>
    </message>
    <message id="settings.update.note">
        <source>This version is no longer supported. Please update.</source>
        <translation>This version is no longer supported. Please update.</translation>
    </message>
    <message id="settings.update">
        <source>Get Update</source>
        <translation>Get Update</translation>
    </message>
    <message id="settings.account">
        <source>Account</source>
        <translation>Account</translation>
    </message>
    <message id="settings.account.note">
        <source>Identifies this installation at the relay.</source>
        <translation>Identifies this installation at the relay.</translation>
    </message>
    <message id="settings.copy">
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
    <message id="settings.copied">
        <source>Copied</source>
        <translation>Copied</translation>
    </message>
    <message id="settings.delete">
        <source>Delete Data</source>
        <translation>Delete Data</translation>
    </message>
    <message id="settings.delete.hint">
        <source>Deletes what the relay keeps for this account.</source>
        <translation>Deletes what the relay keeps for this account.</translation>
    </message>
    <message id="settings.delete.ask">
        <source>Delete this account's data?</source>
        <translation>Delete this account's data?</translation>
    </message>
    <message id="settings.delete.note">
        <source>The relay deletes everything it keeps for this account. This cannot be undone.</source>
        <translation>The relay deletes everything it keeps for this account. This cannot be undone.</translation>
    </message>
    <message id="settings.cancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="settings.delete.done">
        <source>The account's data was deleted.</source>
        <translation>The account's data was deleted.</translation>
    </message>
    <message id="settings.delete.failed">
        <source>The data could not be deleted. Try again later.</source>
        <translation>The data could not be deleted. Try again later.</translation>
    </message>
    <message id="settings.support">
        <source>Support</source>
        <translation>Support</translation>
    </message>
    <message id="settings.privacy">
        <source>Privacy</source>
        <translation>Privacy</translation>
    </message>
    <message id="settings.terms">
        <source>Terms</source>
        <translation>Terms</translation>
    </message>
    <message id="%@ %@">
        <source>%@ %@</source>
        <translation>%@ %@</translation>
    </message>
    <message id="first.write">
        <source>Write in any language, anywhere.</source>
        <translation>Write in any language, anywhere.</translation>
    </message>
    <message id="first.paste">
        <source>The rewrite is pasted where you were typing.</source>
        <translation>The rewrite is pasted where you were typing.</translation>
    </message>
    <message id="first.prompt">
        <source>Or rewrite a selection, a field or a terminal prompt in place.</source>
        <translation>Or rewrite a selection, a field or a terminal prompt in place.</translation>
    </message>
    <message id="first.shortcut">
        <source>Record a shortcut to open the compose box.</source>
        <translation>Record a shortcut to open the compose box.</translation>
    </message>
    <message id="first.target">
        <source>Choose the language to translate into first.</source>
        <translation>Choose the language to translate into first.</translation>
    </message>
    <message id="first.where">
        <source>%@ lives in the tray.</source>
        <translation>%@ lives in the tray.</translation>
    </message>
    <message id="first.privacy">
        <source>Texts go to the relay only when you ask for a rewrite.</source>
        <translation>Texts go to the relay only when you ask for a rewrite.</translation>
    </message>
    <message id="first.done">
        <source>Done</source>
        <translation>Done</translation>
    </message>
</context>
</TS>
