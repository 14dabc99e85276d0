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
    <message id="menu.open">
        <source>Open Compose Box</source>
        <translation>Eingabefeld öffnen</translation>
    </message>
    <message id="menu.copyLast">
        <source>Copy Last Answer</source>
        <translation>Letzte Antwort kopieren</translation>
    </message>
    <message id="menu.help">
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message id="settings.target">
        <source>Translate into</source>
        <translation>Übersetzen in</translation>
    </message>
    <message id="first.choose">
        <source>Choose a language</source>
        <translation>Sprache wählen</translation>
    </message>
    <message id="box.placeholder">
        <source>Write or paste your text</source>
        <translation>Text schreiben oder einfügen</translation>
    </message>
    <message id="box.translate">
        <source>Translate</source>
        <translation>Übersetzen</translation>
    </message>
    <message id="box.improve">
        <source>Improve</source>
        <translation>Verbessern</translation>
    </message>
    <message id="box.update.key">
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message id="box.allow">
        <source>Allow typing</source>
        <translation>Tippen erlauben</translation>
    </message>
    <message id="box.esc">
        <source>esc</source>
        <translation>esc</translation>
    </message>
    <message id="box.close">
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message id="box.copied">
        <source>The answer is on the clipboard. Paste it where you like.</source>
        <translation>Die Antwort liegt in der Zwischenablage. Füge sie ein, wo du willst.</translation>
    </message>
    <message id="box.tooLong">
        <source>This text is too long: at most %@ characters.</source>
        <translation>Dieser Text ist zu lang: höchstens %@ Zeichen.</translation>
    </message>
    <message id="box.length">
        <source>Your text has %@ characters.</source>
        <translation>Dein Text hat %@ Zeichen.</translation>
    </message>
    <message id="box.limit.fair">
        <source>You have reached the fair-use limit for now.</source>
        <translation>Du hast die Grenze der fairen Nutzung vorerst erreicht.</translation>
    </message>
    <message id="box.renews">
        <source>It renews at %@.</source>
        <translation>Sie erneuert sich um %@.</translation>
    </message>
    <message id="box.unreachable">
        <source>The relay cannot be reached. Check your connection.</source>
        <translation>Der Dienst ist nicht erreichbar. Prüfe deine Verbindung.</translation>
    </message>
    <message id="box.noAnswer">
        <source>No answer came back. Try again.</source>
        <translation>Es kam keine Antwort. Versuche es noch einmal.</translation>
    </message>
    <message id="box.refused">
        <source>The relay declined this text.</source>
        <translation>Der Dienst hat diesen Text abgelehnt.</translation>
    </message>
    <message id="box.slow">
        <source>Too many requests at once. Wait a moment.</source>
        <translation>Zu viele Anfragen auf einmal. Warte einen Moment.</translation>
    </message>
    <message id="box.update">
        <source>This version is no longer supported. Please update.</source>
        <translation>Diese Version wird nicht mehr unterstützt. Bitte aktualisiere.</translation>
    </message>
    <message id="box.cut">
        <source>The answer was too long and was cut off.</source>
        <translation>Die Antwort war zu lang und wurde abgeschnitten.</translation>
    </message>
    <message id="shortcut.record">
        <source>Record Shortcut</source>
        <translation>Kurzbefehl aufnehmen</translation>
    </message>
    <message id="shortcut.press">
        <source>Press keys…</source>
        <translation>Tasten drücken …</translation>
    </message>
    <message id="shortcut.clear">
        <source>Clear</source>
        <translation>Löschen</translation>
    </message>
    <message id="shortcut.taken">
        <source>That shortcut is taken by another program.</source>
        <translation>Dieser Kurzbefehl gehört einem anderen Programm.</translation>
    </message>
</context>
</TS>
