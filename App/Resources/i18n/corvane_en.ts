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
</context>
</TS>
