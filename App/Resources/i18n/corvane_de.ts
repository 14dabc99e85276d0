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
    <message id="box.key.improve">
        <source>Ctrl+↵</source>
        <translation>Strg+↵</translation>
    </message>
    <message id="show.key.copy">
        <source>Ctrl+C</source>
        <translation>Strg+C</translation>
    </message>
    <message id="box.key.update">
        <source>Ctrl+U</source>
        <translation>Strg+U</translation>
    </message>
    <message id="tray.none">
        <source>Corvane found no tray on this desktop, so it shows no icon. Start Corvane again to open its menu.</source>
        <translation>Corvane hat auf diesem Desktop keinen Infobereich gefunden und zeigt daher kein Symbol. Starten Sie Corvane erneut, um sein Menü zu öffnen.</translation>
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
    <message id="box.noRelay">
        <source>No relay address is set for this copy of Corvane, so it cannot rewrite anything. The README says how to set one.</source>
        <translation>Für diese Corvane-Kopie ist keine Dienstadresse eingetragen, daher kann sie nichts umschreiben. Wie man eine einträgt, steht in der README.</translation>
    </message>
    <message id="box.keyring">
        <source>Your keyring did not give Corvane its account key. Unlock the keyring, or let Corvane create one, and try again.</source>
        <translation>Dein Schlüsselbund hat Corvane seinen Kontoschlüssel nicht gegeben. Entsperre den Schlüsselbund oder lass Corvane einen anlegen und versuche es noch einmal.</translation>
    </message>
    <message id="keyring.default">
        <source>Default keyring</source>
        <translation>Standard-Schlüsselbund</translation>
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
    <message id="menu.inPlace">
        <source>Rewrite Selection</source>
        <translation>Auswahl umschreiben</translation>
    </message>
    <message id="inplace.permission">
        <source>Allow Corvane to use accessibility to read your text.</source>
        <translation>Erlaube Corvane die Bedienungshilfen, um deinen Text zu lesen.</translation>
    </message>
    <message id="inplace.select">
        <source>Select some text first.</source>
        <translation>Wähle zuerst einen Text aus.</translation>
    </message>
    <message id="show.own">
        <source>Corvane can’t rewrite its own windows.</source>
        <translation>Corvane schreibt seine eigenen Fenster nicht um.</translation>
    </message>
    <message id="show.password">
        <source>Password fields stay private.</source>
        <translation>Passwortfelder bleiben privat.</translation>
    </message>
    <message id="inplace.here">
        <source>Select the text in the terminal, or turn on the terminal integration.</source>
        <translation>Wähle den Text im Terminal aus oder schalte die Terminal-Anbindung ein.</translation>
    </message>
    <message id="terminal.unavailable">
        <source>The terminal didn’t hand over its command line.</source>
        <translation>Das Terminal hat seine Befehlszeile nicht übergeben.</translation>
    </message>
    <message id="inplace.copied">
        <source>The answer is on the clipboard: paste it where you want it.</source>
        <translation>Die Antwort liegt in der Zwischenablage: füge sie ein, wo du sie brauchst.</translation>
    </message>
    <message id="inplace.copied.prompt">
        <source>The improved text is on the clipboard: paste it where you want it.</source>
        <translation>Der verbesserte Text liegt in der Zwischenablage: füge ihn ein, wo du ihn brauchst.</translation>
    </message>
    <message id="inplace.moved">
        <source>The text changed or lost focus; the answer is on the clipboard.</source>
        <translation>Der Text hat sich geändert oder den Fokus verloren; die Antwort liegt in der Zwischenablage.</translation>
    </message>
    <message id="inplace.moved.prompt">
        <source>The text changed or lost focus; the improved text is on the clipboard.</source>
        <translation>Der Text hat sich geändert oder den Fokus verloren; der verbesserte Text liegt in der Zwischenablage.</translation>
    </message>
    <message id="inplace.moved.text">
        <source>The prompt changed or lost focus; the answer is on the clipboard.</source>
        <translation>Die Eingabe hat sich geändert oder den Fokus verloren; die Antwort liegt in der Zwischenablage.</translation>
    </message>
    <message id="inplace.moved.text.prompt">
        <source>The prompt changed or lost focus; the improved text is on the clipboard.</source>
        <translation>Die Eingabe hat sich geändert oder den Fokus verloren; der verbesserte Text liegt in der Zwischenablage.</translation>
    </message>
    <message id="inplace.working">
        <source>Translating…</source>
        <translation>Übersetze…</translation>
    </message>
    <message id="inplace.working.prompt">
        <source>Improving…</source>
        <translation>Verbessere…</translation>
    </message>
    <message id="show.replace">
        <source>Replace</source>
        <translation>Ersetzen</translation>
    </message>
    <message id="show.copy">
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message id="show.copied">
        <source>Copied</source>
        <translation>Kopiert</translation>
    </message>
    <message id="show.language">
        <source>Language</source>
        <translation>Sprache</translation>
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
    <message id="shortcut.heldBy">
        <source>“%1” already uses that shortcut.</source>
        <translation>„%1“ verwendet diesen Kurzbefehl bereits.</translation>
    </message>
    <message id="settings.wayland">
        <source>This is a Wayland session: Corvane runs through XWayland. Its hot keys work only while an X11 window has the focus, and it can paste and type only into X11 applications.</source>
        <translation>Dies ist eine Wayland-Sitzung: Corvane läuft über XWayland. Seine Tastenkürzel wirken nur, solange ein X11-Fenster den Fokus hat, und es kann nur in X11-Programme einfügen und tippen.</translation>
    </message>
    <message id="menu.update">
        <source>Check for Updates…</source>
        <translation>Nach Updates suchen …</translation>
    </message>
    <message id="settings.interface">
        <source>Interface language</source>
        <translation>Sprache der Oberfläche</translation>
    </message>
    <message id="settings.interface.system">
        <source>System</source>
        <translation>System</translation>
    </message>
    <message id="settings.login">
        <source>Open at login</source>
        <translation>Bei der Anmeldung öffnen</translation>
    </message>
    <message id="permission.title">
        <source>Accessibility</source>
        <translation>Bedienungshilfen</translation>
    </message>
    <message id="permission.on">
        <source>Allowed</source>
        <translation>Erlaubt</translation>
    </message>
    <message id="permission.off">
        <source>Not allowed</source>
        <translation>Nicht erlaubt</translation>
    </message>
    <message id="permission.allow">
        <source>Allow…</source>
        <translation>Erlauben …</translation>
    </message>
    <message id="permission.note">
        <source>%@ reads the selected text and types the answer through the desktop's accessibility.</source>
        <translation>%@ liest den markierten Text und schreibt die Antwort über die Bedienungshilfen des Desktops.</translation>
    </message>
    <message id="settings.shortcut">
        <source>Shortcut</source>
        <translation>Tastenkürzel</translation>
    </message>
    <message id="settings.shortcut.box">
        <source>Compose box</source>
        <translation>Eingabefeld</translation>
    </message>
    <message id="settings.shortcut.taken">
        <source>The desktop already uses this shortcut.</source>
        <translation>Der Desktop verwendet dieses Tastenkürzel bereits.</translation>
    </message>
    <message id="settings.shortcut.selection">
        <source>Rewrite in place</source>
        <translation>Direkt umschreiben</translation>
    </message>
    <message id="settings.shortcut.selection.note">
        <source>Selected text, the field you type in, or the terminal's command line.</source>
        <translation>Markierter Text, das aktuelle Feld oder die Befehlszeile im Terminal.</translation>
    </message>
    <message id="settings.shortcut.browsers">
        <source>Chromium and applications built on Electron show their text only with their accessibility switched on: start them with --force-renderer-accessibility, or start an Electron application with the environment variable ACCESSIBILITY_ENABLED=1.</source>
        <translation>Chromium und Anwendungen auf Electron-Basis zeigen ihren Text nur mit eingeschalteter Barrierefreiheit: Starte sie mit --force-renderer-accessibility oder eine Electron-Anwendung mit der Umgebungsvariable ACCESSIBILITY_ENABLED=1.</translation>
    </message>
    <message id="terminal.title">
        <source>Terminal (zsh)</source>
        <translation>Terminal (zsh)</translation>
    </message>
    <message id="terminal.note">
        <source>Rewrite the command line with Ctrl+X Ctrl+E.</source>
        <translation>Befehlszeile mit Strg+X Strg+E umschreiben.</translation>
    </message>
    <message id="terminal.enable">
        <source>Turn On</source>
        <translation>Einschalten</translation>
    </message>
    <message id="terminal.disable">
        <source>Turn Off</source>
        <translation>Ausschalten</translation>
    </message>
    <message id="terminal.restart">
        <source>Open a new terminal window for the change to take effect.</source>
        <translation>Öffne ein neues Terminalfenster, damit die Änderung wirkt.</translation>
    </message>
    <message id="terminal.failed">
        <source>The zsh start-up file could not be changed.</source>
        <translation>Die zsh-Startdatei konnte nicht geändert werden.</translation>
    </message>
    <message id="settings.update.note">
        <source>This version is no longer supported. Please update.</source>
        <translation>Diese Version wird nicht mehr unterstützt. Bitte aktualisieren.</translation>
    </message>
    <message id="settings.update">
        <source>Get Update</source>
        <translation>Update holen</translation>
    </message>
    <message id="settings.account">
        <source>Account</source>
        <translation>Konto</translation>
    </message>
    <message id="settings.account.note">
        <source>Identifies this installation at the relay.</source>
        <translation>Kennzeichnet diese Installation beim Dienst.</translation>
    </message>
    <message id="settings.copy">
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message id="settings.copied">
        <source>Copied</source>
        <translation>Kopiert</translation>
    </message>
    <message id="settings.delete">
        <source>Delete Data</source>
        <translation>Daten löschen</translation>
    </message>
    <message id="settings.delete.hint">
        <source>Deletes what the relay keeps for this account.</source>
        <translation>Löscht, was der Dienst für dieses Konto speichert.</translation>
    </message>
    <message id="settings.delete.ask">
        <source>Delete this account's data?</source>
        <translation>Daten dieses Kontos löschen?</translation>
    </message>
    <message id="settings.delete.note">
        <source>The relay deletes everything it keeps for this account. This cannot be undone.</source>
        <translation>Der Dienst löscht alles, was er für dieses Konto speichert. Das lässt sich nicht rückgängig machen.</translation>
    </message>
    <message id="settings.cancel">
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="settings.delete.done">
        <source>The account's data was deleted.</source>
        <translation>Die Daten des Kontos wurden gelöscht.</translation>
    </message>
    <message id="settings.delete.failed">
        <source>The data could not be deleted. Try again later.</source>
        <translation>Die Daten konnten nicht gelöscht werden. Versuche es später noch einmal.</translation>
    </message>
    <message id="settings.support">
        <source>Support</source>
        <translation>Hilfe</translation>
    </message>
    <message id="settings.privacy">
        <source>Privacy</source>
        <translation>Datenschutz</translation>
    </message>
    <message id="settings.terms">
        <source>Terms</source>
        <translation>Bedingungen</translation>
    </message>
    <message id="%@ %@">
        <source>%@ %@</source>
        <translation>%@ %@</translation>
    </message>
    <message id="first.write">
        <source>Write in any language, anywhere.</source>
        <translation>Schreib in jeder Sprache, überall.</translation>
    </message>
    <message id="first.paste">
        <source>The rewrite is pasted where you were typing.</source>
        <translation>Die Umschreibung landet dort, wo du geschrieben hast.</translation>
    </message>
    <message id="first.prompt">
        <source>Or rewrite a selection, a field or a terminal prompt in place.</source>
        <translation>Oder schreib eine Auswahl, ein Feld oder eine Terminal-Eingabe direkt um.</translation>
    </message>
    <message id="first.shortcut">
        <source>Record a shortcut to open the compose box.</source>
        <translation>Nimm ein Tastenkürzel für das Eingabefeld auf.</translation>
    </message>
    <message id="first.target">
        <source>Choose the language to translate into first.</source>
        <translation>Wähle zuerst die Sprache, in die übersetzt wird.</translation>
    </message>
    <message id="first.where">
        <source>%@ lives in the tray.</source>
        <translation>%@ wohnt im Infobereich.</translation>
    </message>
    <message id="first.privacy">
        <source>Texts go to the relay only when you ask for a rewrite.</source>
        <translation>Texte gehen nur an den Dienst, wenn du eine Umschreibung anforderst.</translation>
    </message>
    <message id="first.done">
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
</context>
</TS>
