<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name></name>
    <message id="menu.settings">
        <source>Settings…</source>
        <translation>Einstellungen …</translation>
    </message>
    <message id="menu.quit">
        <source>Quit Corvane</source>
        <translation>Corvane beenden</translation>
    </message>
    <message id="settings.title">
        <source>Corvane Settings</source>
        <translation>Corvane-Einstellungen</translation>
    </message>
    <message id="settings.tab.general">
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message id="settings.tab.shortcuts">
        <source>Shortcuts</source>
        <translation>Kurzbefehle</translation>
    </message>
    <message id="settings.tab.plan">
        <source>Account</source>
        <translation>Konto</translation>
    </message>
</context>
</TS>
