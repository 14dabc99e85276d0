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
</context>
</TS>
