<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>MainWindow</name>
    <message>
        <source>Detected Devices:</source>
        <translation>Gefundene Geräte:</translation>
    </message>
    <message>
        <source>Flash</source>
        <translation>Flashen</translation>
    </message>
    <message>
        <source>Erase Flash</source>
        <translation>Flash löschen</translation>
    </message>
    <message>
        <source>Upload</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <source>Upload Support-Files</source>
        <translation>Support-Dateien hochladen</translation>
    </message>
    <message>
        <source>Upload Config-File</source>
        <translation>Config-Datei hochladen</translation>
    </message>
    <message>
        <source>Remote</source>
        <translation>Netzwerk</translation>
    </message>
    <message>
        <source>Serial Monitor</source>
        <translation>Serieller Monitor</translation>
    </message>
    <message>
        <source>In case of sensor issues, Serial Monitor can be used to review logs sent by the sensor over USB cable.</source>
        <translation>Bei Problemen mit dem Sensor zeigt der serielle Monitor die Meldungen, die der Sensor über das USB-Kabel sendet.</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Log Messages</source>
        <translation>Log-Meldungen</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Kestrov Flasher is written and maintained by &lt;a href=&quot;{author_url}&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;the Morvent DCC project&lt;/span&gt;&lt;/a&gt;.&lt;/p&gt;&lt;p&gt;This software is released under the MIT License. It comes without any warranty.&lt;/p&gt;&lt;p&gt;How to build, wire and configure the decoder: &lt;a href=&quot;{documentation_url}&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;{documentation_url}&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Kestrov Flasher wird vom &lt;a href=&quot;{author_url}&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;Morvent-DCC-Projekt&lt;/span&gt;&lt;/a&gt; geschrieben und gepflegt.&lt;/p&gt;&lt;p&gt;Diese Software steht unter der MIT-Lizenz. Sie wird ohne jede Gewährleistung bereitgestellt.&lt;/p&gt;&lt;p&gt;Aufbau, Verkabelung und Konfiguration des Decoders: &lt;a href=&quot;{documentation_url}&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;{documentation_url}&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Loading firmware list...</source>
        <translation>Firmware-Liste wird geladen...</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Meldung</translation>
    </message>
    <message>
        <source>Invalid version / file does not exist</source>
        <translation>Ungültige Version / Datei existiert nicht</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Wird heruntergeladen...</translation>
    </message>
    <message>
        <source>Invalid address: %1</source>
        <translation>Ungültige Adresse: %1</translation>
    </message>
    <message>
        <source>Request to %1 failed: no answer within the time-out</source>
        <translation>Anfrage an %1 fehlgeschlagen: keine Antwort innerhalb der Wartezeit</translation>
    </message>
    <message>
        <source>Request to %1 was cancelled</source>
        <translation>Anfrage an %1 wurde abgebrochen</translation>
    </message>
    <message>
        <source>Request to %1 failed: %2</source>
        <translation>Anfrage an %1 fehlgeschlagen: %2</translation>
    </message>
    <message>
        <source>Request to %1 failed: the connection closed after %2 of %3 bytes</source>
        <translation>Anfrage an %1 fehlgeschlagen: die Verbindung endete nach %2 von %3 Bytes</translation>
    </message>
    <message>
        <source>Cannot create %1: %2</source>
        <translation>%1 kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Download of %1 failed: HTTP %2 %3</source>
        <translation>Download von %1 fehlgeschlagen: HTTP %2 %3</translation>
    </message>
    <message>
        <source>The firmware list</source>
        <translation>Die Firmware-Liste</translation>
    </message>
    <message>
        <source>The support file list</source>
        <translation>Die Liste der Support-Dateien</translation>
    </message>
    <message>
        <source>%1 is not valid JSON: %2 (at byte %3)</source>
        <translation>%1 ist kein gültiges JSON: %2 (bei Byte %3)</translation>
    </message>
    <message>
        <source>%1 is not a JSON object</source>
        <translation>%1 ist kein JSON-Objekt</translation>
    </message>
    <message>
        <source>%1 has no &quot;%2&quot; array</source>
        <translation>%1 enthält kein Array &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Firmware list entry %1 is not an object</source>
        <translation>Eintrag %1 der Firmware-Liste ist kein Objekt</translation>
    </message>
    <message>
        <source>Firmware list entry %1 has no &quot;%2&quot;</source>
        <translation>Eintrag %1 der Firmware-Liste hat kein &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Firmware list entry %1: &quot;%2&quot; is not a text</source>
        <translation>Eintrag %1 der Firmware-Liste: &quot;%2&quot; ist kein Text</translation>
    </message>
    <message>
        <source>Support file list entry %1 is not a text</source>
        <translation>Eintrag %1 der Liste der Support-Dateien ist kein Text</translation>
    </message>
    <message>
        <source>Not Supported: </source>
        <translation>Nicht unterstützt: </translation>
    </message>
    <message>
        <source>No boards found</source>
        <translation>Keine Boards gefunden</translation>
    </message>
    <message>
        <source>Have you installed &lt;a href=&quot;{drivers_url}&quot;&gt;the drivers&lt;/a&gt;?</source>
        <translation>Sind &lt;a href=&quot;{drivers_url}&quot;&gt;die Treiber&lt;/a&gt; installiert?</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>Verbinde...</translation>
    </message>
    <message>
        <source>Connected. Chip type: {chip_type}</source>
        <translation>Verbunden. Chip-Typ: {chip_type}</translation>
    </message>
    <message>
        <source>Writing at 0x{address:08x}...</source>
        <translation>Schreibe bei 0x{address:08x}...</translation>
    </message>
    <message>
        <source>Finished in {time:.2f} seconds.</source>
        <translation>Fertig nach {time:.2f} Sekunden.</translation>
    </message>
    <message>
        <source>Erasing complete!</source>
        <translation>Löschen abgeschlossen!</translation>
    </message>
    <message>
        <source>No device selected.</source>
        <translation>Kein Gerät ausgewählt.</translation>
    </message>
    <message>
        <source>No version selected.</source>
        <translation>Keine Version ausgewählt.</translation>
    </message>
    <message>
        <source>Work in progess...</source>
        <translation>Arbeit läuft...</translation>
    </message>
    <message>
        <source>Erasing in progress...</source>
        <translation>Löschen läuft...</translation>
    </message>
    <message>
        <source>Cannot open firmware file %1: %2</source>
        <translation>Die Firmware-Datei %1 lässt sich nicht öffnen: %2</translation>
    </message>
    <message>
        <source>Cannot read firmware file %1: %2</source>
        <translation>Die Firmware-Datei %1 lässt sich nicht lesen: %2</translation>
    </message>
    <message>
        <source>Archive entry &quot;%1&quot; is no flash address: after &quot;0x&quot; only hexadecimal digits may follow.</source>
        <translation>Der Archiveintrag &quot;%1&quot; ist keine Flash-Adresse: nach &quot;0x&quot; dürfen nur Hexadezimalziffern folgen.</translation>
    </message>
    <message>
        <source>Cannot read archive entry &quot;%1&quot;.</source>
        <translation>Der Archiveintrag &quot;%1&quot; lässt sich nicht lesen.</translation>
    </message>
    <message>
        <source>Cannot read archive entry &quot;%1&quot;: %2</source>
        <translation>Der Archiveintrag &quot;%1&quot; lässt sich nicht lesen: %2</translation>
    </message>
    <message>
        <source>Morvent - Kestrov Flasher (v{version})</source>
        <translation>Morvent - Kestrov Flasher (v{version})</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;0. Flash löschen&lt;br/&gt;Hierbei wird der ganze ESP (Programm, Konfigurationen) gelöscht&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;0. Flash löschen&lt;br/&gt;Hierbei wird der ganze ESP (Programm, Konfigurationen) gelöscht&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;1. Firmware flashen (Internetverbindung notwendig)&lt;br/&gt;Nach dem Flashen muss der ESP vom Strom getrennt werden&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;1. Firmware flashen (Internetverbindung notwendig)&lt;br/&gt;Nach dem Flashen muss der ESP vom Strom getrennt werden&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;2. Support-Dateien hochladen (Internetzugang notwendig)&lt;br/&gt;Dateien sind für ein besseres Layout notwendig (Version 1.3+ notwendig)&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;2. Support-Dateien hochladen (Internetzugang notwendig)&lt;br/&gt;Dateien sind für ein besseres Layout notwendig (Version 1.3+ notwendig)&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;3. Config-File hochladen&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;3. Config-File hochladen&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Direkte USB-Verbindung ist notwendig&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Direkte USB-Verbindung ist notwendig&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Lädt die benötigen Dateien hoch:&lt;/p&gt;&lt;p&gt;css.css / milligram.min.css / vis-network.min.css / vis-network.min.js.gz&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Lädt die benötigen Dateien hoch:&lt;/p&gt;&lt;p&gt;css.css / milligram.min.css / vis-network.min.css / vis-network.min.js.gz&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Controller-Seite öffnen</source>
        <translation>Controller-Seite öffnen</translation>
    </message>
    <message>
        <source>Remote-Logging aktivieren</source>
        <translation>Remote-Logging aktivieren</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Wlan-Verbindung notwendig&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Wlan-Verbindung notwendig&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Morvent Kestrov Flasher&lt;/b&gt;&lt;br/&gt;Build {build_id}</source>
        <translation>&lt;b&gt;Morvent Kestrov Flasher&lt;/b&gt;&lt;br/&gt;Build {build_id}</translation>
    </message>
    <message>
        <source>Zeit</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>QFileDialog.getOpenFileName()</source>
        <translation>Firmware-Datei öffnen</translation>
    </message>
    <message>
        <source>Fimrware (*.bin *.qd32);;ESP8266 Firmware (*.bin);;ESP32 Firmware (*.qd32);;All Files (*)</source>
        <translation>Firmware (*.bin *.qd32);;ESP8266-Firmware (*.bin);;ESP32-Firmware (*.qd32);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>File: </source>
        <translation>Datei: </translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 Bytes</translation>
    </message>
    <message>
        <source>two entries have the same name</source>
        <translation>zwei Einträge haben denselben Namen</translation>
    </message>
    <message>
        <source>it is cut short or its directory is missing</source>
        <translation>es ist abgeschnitten oder sein Inhaltsverzeichnis fehlt</translation>
    </message>
    <message>
        <source>its directory does not match its entries</source>
        <translation>sein Inhaltsverzeichnis passt nicht zu seinen Einträgen</translation>
    </message>
    <message>
        <source>it is split into several parts</source>
        <translation>es ist in mehrere Teile aufgeteilt</translation>
    </message>
    <message>
        <source>its structure is invalid (%1)</source>
        <translation>sein Aufbau ist ungültig (%1)</translation>
    </message>
    <message>
        <source>Archive entry &quot;%1&quot; in %2 is damaged: its data does not match its checksum.</source>
        <translation>Der Archiveintrag &quot;%1&quot; in %2 ist beschädigt: seine Daten passen nicht zu seiner Prüfsumme.</translation>
    </message>
    <message>
        <source>Archive entry &quot;%1&quot; in %2 is damaged: its compressed data cannot be unpacked.</source>
        <translation>Der Archiveintrag &quot;%1&quot; in %2 ist beschädigt: seine komprimierten Daten lassen sich nicht entpacken.</translation>
    </message>
    <message>
        <source>Archive entry &quot;%1&quot; in %2 is damaged: its data does not match the archive&apos;s directory.</source>
        <translation>Der Archiveintrag &quot;%1&quot; in %2 ist beschädigt: seine Daten passen nicht zum Inhaltsverzeichnis des Archivs.</translation>
    </message>
    <message>
        <source>Archive entry &quot;%1&quot; in %2 is encrypted and cannot be flashed.</source>
        <translation>Der Archiveintrag &quot;%1&quot; in %2 ist verschlüsselt und lässt sich nicht flashen.</translation>
    </message>
    <message>
        <source>Archive entry &quot;%1&quot; in %2 is packed with a method this tool cannot unpack.</source>
        <translation>Der Archiveintrag &quot;%1&quot; in %2 ist mit einem Verfahren gepackt, das dieses Programm nicht entpacken kann.</translation>
    </message>
    <message>
        <source>Archive entry &quot;%1&quot; in %2 is empty.</source>
        <translation>Der Archiveintrag &quot;%1&quot; in %2 ist leer.</translation>
    </message>
    <message>
        <source>The firmware file %1 is empty.</source>
        <translation>Die Firmware-Datei %1 ist leer.</translation>
    </message>
    <message>
        <source>Archive entry &quot;%1&quot; in %2 unpacks to %3 bytes, more than the largest flash (16 MiB) can hold.</source>
        <translation>Der Archiveintrag &quot;%1&quot; in %2 entpackt sich zu %3 Bytes, mehr als der größte Flash-Speicher (16 MiB) fasst.</translation>
    </message>
    <message>
        <source>The firmware file %1 is %2 bytes, more than the largest flash (16 MiB) can hold.</source>
        <translation>Die Firmware-Datei %1 ist %2 Bytes groß, mehr als der größte Flash-Speicher (16 MiB) fasst.</translation>
    </message>
    <message>
        <source>Archive entries &quot;%1&quot; and &quot;%2&quot; in %3 overlap at %4: one would overwrite the other.</source>
        <translation>Die Archiveinträge &quot;%1&quot; und &quot;%2&quot; in %3 überschneiden sich bei %4: einer würde den anderen überschreiben.</translation>
    </message>
    <message>
        <source>Archive entry &quot;%1&quot; in %2 holds %3 bytes, but the archive says %4: the archive is damaged.</source>
        <translation>Der Archiveintrag &quot;%1&quot; in %2 enthält %3 Bytes, laut Archiv aber %4: das Archiv ist beschädigt.</translation>
    </message>
    <message>
        <source>Archive entry &quot;%1&quot; in %2 holds more than the %3 bytes the archive says: the archive is damaged.</source>
        <translation>Der Archiveintrag &quot;%1&quot; in %2 enthält mehr als die %3 Bytes, die das Archiv angibt: das Archiv ist beschädigt.</translation>
    </message>
    <message>
        <source>the file ended early</source>
        <translation>die Datei endete zu früh</translation>
    </message>
    <message>
        <source>Cannot read firmware file %1: only %2 of %3 bytes could be read (%4).</source>
        <translation>Die Firmware-Datei %1 lässt sich nicht lesen: nur %2 von %3 Bytes waren lesbar (%4).</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>es ist ein Ordner</translation>
    </message>
    <message>
        <source>The firmware archive %1 is damaged: %2. Download or build it again.</source>
        <translation>Das Firmware-Archiv %1 ist beschädigt: %2. Bitte neu herunterladen oder neu erstellen.</translation>
    </message>
    <message>
        <source>Archive entry &quot;%1&quot; in %2 ends at %3, past the end of the largest flash (16 MiB).</source>
        <translation>Der Archiveintrag &quot;%1&quot; in %2 endet bei %3, hinter dem Ende des größten Flash-Speichers (16 MiB).</translation>
    </message>
    <message>
        <source>Archive entry &quot;%1&quot; in %2 ends at %3, past the end of the board&apos;s flash (%4).</source>
        <translation>Der Archiveintrag &quot;%1&quot; in %2 endet bei %3, hinter dem Ende des Flash-Speichers des Boards (%4).</translation>
    </message>
    <message>
        <source>The firmware file %1 is %2 bytes, more than the board&apos;s flash (%3) can hold.</source>
        <translation>Die Firmware-Datei %1 ist %2 Bytes groß, mehr als der Flash-Speicher des Boards (%3) fasst.</translation>
    </message>
    <message>
        <source>Nothing was written to the board.</source>
        <translation>Auf das Board wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>Flashing stopped: not enough memory %1.</source>
        <translation>Flashen abgebrochen: nicht genug Arbeitsspeicher %1.</translation>
    </message>
    <message>
        <source>Flashing stopped: unexpected error %1 (details in the log).</source>
        <translation>Flashen abgebrochen: unerwarteter Fehler %1 (Einzelheiten im Protokoll).</translation>
    </message>
    <message>
        <source>Erasing stopped: not enough memory %1.</source>
        <translation>Löschen abgebrochen: nicht genug Arbeitsspeicher %1.</translation>
    </message>
    <message>
        <source>Erasing stopped: unexpected error %1 (details in the log).</source>
        <translation>Löschen abgebrochen: unerwarteter Fehler %1 (Einzelheiten im Protokoll).</translation>
    </message>
    <message>
        <source>while downloading the firmware</source>
        <translation>beim Herunterladen der Firmware</translation>
    </message>
    <message>
        <source>while reading the firmware file</source>
        <translation>beim Lesen der Firmware-Datei</translation>
    </message>
    <message>
        <source>while connecting to the board</source>
        <translation>beim Verbinden mit dem Board</translation>
    </message>
    <message>
        <source>while writing to the board</source>
        <translation>beim Schreiben auf das Board</translation>
    </message>
    <message>
        <source>while erasing the flash</source>
        <translation>beim Löschen des Flash-Speichers</translation>
    </message>
    <message>
        <source>The flasher stub did not start on {chip_type}: going on with the chip&apos;s ROM loader, which is slower.</source>
        <translation>Der Flasher-Stub ist auf {chip_type} nicht gestartet: Es geht mit dem ROM-Loader des Chips weiter, das ist langsamer.</translation>
    </message>
    <message>
        <source>No flasher stub for {chip_type} in this build: going on with the chip&apos;s ROM loader, which is slower.</source>
        <translation>Dieses Programm enthält keinen Flasher-Stub für {chip_type}: Es geht mit dem ROM-Loader des Chips weiter, das ist langsamer.</translation>
    </message>
    <message>
        <source>Verifying...</source>
        <translation>Überprüfe...</translation>
    </message>
    <message>
        <source>Verification failed at {address} ({size}): the flash holds other data than was written.</source>
        <translation>Verifizierung fehlgeschlagen bei {address} ({size}): Der Flash enthält andere Daten als geschrieben wurden.</translation>
    </message>
    <message>
        <source>The board&apos;s flash does not tell its size, so the ROM loader cannot erase it. Nothing was erased.</source>
        <translation>Der Flash-Speicher des Boards nennt seine Größe nicht, daher kann der ROM-Loader ihn nicht löschen. Es wurde nichts gelöscht.</translation>
    </message>
    <message>
        <source>Erasing at {address}...</source>
        <translation>Lösche bei {address}...</translation>
    </message>
    <message>
        <source>The ROM loader also erased the sector at {sector} after the image at {image}: data there (such as a file system) is lost.</source>
        <translation>Der ROM-Loader hat auch den Sektor bei {sector} hinter dem Image bei {image} gelöscht: Daten dort (etwa ein Dateisystem) sind verloren.</translation>
    </message>
    <message>
        <source>The write was not verified: the ESP8266 ROM loader cannot compute a digest of the flash.</source>
        <translation>Das Schreiben wurde nicht überprüft: Der ROM-Loader des ESP8266 kann keine Prüfsumme des Flash-Speichers bilden.</translation>
    </message>
    <message>
        <source>Still busy with the previous request. Please wait.</source>
        <translation>Die vorige Anfrage läuft noch. Bitte warten.</translation>
    </message>
    <message>
        <source>Upload started</source>
        <translation>Upload gestartet</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>Uploading to </source>
        <translation>Lade hoch nach </translation>
    </message>
    <message>
        <source>Finish </source>
        <translation>Fertig </translation>
    </message>
    <message>
        <source>Upload fehlgeschlagen</source>
        <translation>Upload fehlgeschlagen</translation>
    </message>
    <message>
        <source>Remote Loggin started.</source>
        <translation>Remote-Logging gestartet.</translation>
    </message>
    <message>
        <source>Error {code} : {text}</source>
        <translation>Fehler {code} : {text}</translation>
    </message>
    <message>
        <source>The web browser could not be started for %1.</source>
        <translation>Der Webbrowser konnte für %1 nicht gestartet werden.</translation>
    </message>
    <message>
        <source>Disconnected.</source>
        <translation>Getrennt.</translation>
    </message>
    <message>
        <source>Connected.</source>
        <translation>Verbunden.</translation>
    </message>
    <message>
        <source>Not connected. Select the board and press Connect first.</source>
        <translation>Nicht verbunden. Zuerst das Board auswählen und „Connect“ drücken.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no address of a decoder.</source>
        <translation>„%1“ ist keine Adresse eines Decoders.</translation>
    </message>
    <message>
        <source>The decoder at %1 does not answer: %2 Check that it is switched on and in the same network.</source>
        <translation>Der Decoder unter %1 antwortet nicht: %2 Prüfen, ob er eingeschaltet und im selben Netzwerk ist.</translation>
    </message>
    <message>
        <source>Error while opening com port.</source>
        <translation>Fehler beim Öffnen der seriellen Schnittstelle.</translation>
    </message>
    <message>
        <source>%1 does not exist. Is the board plugged in?</source>
        <translation>%1 gibt es nicht. Ist das Board angeschlossen?</translation>
    </message>
    <message>
        <source>The serial monitor is connected to this board. Disconnect it first.</source>
        <translation>Der serielle Monitor ist mit diesem Board verbunden. Zuerst die Verbindung trennen.</translation>
    </message>
    <message>
        <source>Aktivierung des Debugmodus fehlgeschlagen!</source>
        <translation>Aktivierung des Debugmodus fehlgeschlagen!</translation>
    </message>
    <message>
        <source>Aktivierung des Transfers fehlgeschlagen!</source>
        <translation>Aktivierung des Transfers fehlgeschlagen!</translation>
    </message>
    <message>
        <source>The decoder refused the part at offset %1 of %2 %3 times in a row. Check the USB cable and try again.</source>
        <translation>Der Decoder hat den Abschnitt bei Position %1 von %2 %3-mal hintereinander abgelehnt. USB-Kabel prüfen und erneut versuchen.</translation>
    </message>
    <message>
        <source>Resending</source>
        <translation>Sende erneut</translation>
    </message>
    <message>
        <source>Transfer fertig!</source>
        <translation>Transfer fertig!</translation>
    </message>
    <message>
        <source>ESP antwortet nicht</source>
        <translation>ESP antwortet nicht</translation>
    </message>
    <message>
        <source>The file has no name to store it under on the decoder.</source>
        <translation>Die Datei hat keinen Namen, unter dem der Decoder sie speichern könnte.</translation>
    </message>
    <message>
        <source>The file name &quot;%1&quot; cannot be sent to the decoder: it may only hold Latin-1 characters (no &quot;%2&quot;). Rename the file and try again.</source>
        <translation>Der Dateiname „%1“ kann nicht an den Decoder gesendet werden: Er darf nur Latin-1-Zeichen enthalten (kein „%2“). Die Datei umbenennen und erneut versuchen.</translation>
    </message>
    <message>
        <source>The file name &quot;%1&quot; cannot be sent to the decoder: it holds a control character. Rename the file and try again.</source>
        <translation>Der Dateiname „%1“ kann nicht an den Decoder gesendet werden: Er enthält ein Steuerzeichen. Die Datei umbenennen und erneut versuchen.</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Download fehlgeschlagen!</source>
        <translation>Download fehlgeschlagen!</translation>
    </message>
    <message>
        <source>Downloading {filename} ({idx}/{count}) ...</source>
        <translation>Lade {filename} herunter ({idx}/{count}) ...</translation>
    </message>
    <message>
        <source>The support file address %1 names no file.</source>
        <translation>Die Adresse %1 der Support-Datei nennt keine Datei.</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1: the server answered HTTP %2 %3.</source>
        <translation>%1: Der Server antwortete mit HTTP %2 %3.</translation>
    </message>
    <message>
        <source>Uploading {filename} ({idx}/{count}) ...</source>
        <translation>Lade {filename} hoch ({idx}/{count}) ...</translation>
    </message>
    <message>
        <source>Add decoder by address...</source>
        <translation>Decoder über Adresse hinzufügen...</translation>
    </message>
    <message>
        <source>Add decoder by address</source>
        <translation>Decoder über Adresse hinzufügen</translation>
    </message>
    <message>
        <source>IPv4 or IPv6 address of the decoder (for example 192.168.4.1):</source>
        <translation>IPv4- oder IPv6-Adresse des Decoders (zum Beispiel 192.168.4.1):</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no IPv4 or IPv6 address. Type the decoder&apos;s address, for example 192.168.4.1.</source>
        <translation>&quot;%1&quot; ist keine IPv4- oder IPv6-Adresse. Geben Sie die Adresse des Decoders ein, zum Beispiel 192.168.4.1.</translation>
    </message>
    <message>
        <source>Asking %1...</source>
        <translation>Frage bei %1 an...</translation>
    </message>
    <message>
        <source>No decoder answers at %1 (%2). Check the address, and that this computer is in the decoder&apos;s network.</source>
        <translation>Unter %1 antwortet kein Decoder (%2). Prüfen Sie die Adresse und ob dieser Computer im Netzwerk des Decoders ist.</translation>
    </message>
    <message>
        <source>Decoder at %1 added.</source>
        <translation>Decoder unter %1 hinzugefügt.</translation>
    </message>
    <message>
        <source>added by address</source>
        <translation>über Adresse hinzugefügt</translation>
    </message>
    <message>
        <source>You may not open %1. Ask for access to the serial ports of this computer, then log out and log in again.</source>
        <translation>Sie dürfen %1 nicht öffnen. Bitten Sie um Zugriff auf die seriellen Schnittstellen dieses Computers, melden Sie sich dann ab und wieder an.</translation>
    </message>
    <message>
        <source>You may not open %1: it belongs to the group &quot;%2&quot;. Join it with &quot;sudo usermod -aG %2 $USER&quot;, then log out and log in again (the new group counts only after a new login).</source>
        <translation>Sie dürfen %1 nicht öffnen: die Schnittstelle gehört der Gruppe &quot;%2&quot;. Treten Sie ihr mit &quot;sudo usermod -aG %2 $USER&quot; bei, melden Sie sich dann ab und wieder an (die neue Gruppe gilt erst nach einer neuen Anmeldung).</translation>
    </message>
    <message>
        <source>this program (another job or the serial monitor)</source>
        <translation>dieses Programm (ein anderer Auftrag oder der serielle Monitor)</translation>
    </message>
    <message>
        <source>%1 (process %2)</source>
        <translation>%1 (Prozess %2)</translation>
    </message>
    <message>
        <source>a program</source>
        <translation>ein Programm</translation>
    </message>
    <message>
        <source>%1 is busy: another program or job holds it (a serial monitor, a modem manager, a second flash). Close it and try again.</source>
        <translation>%1 ist belegt: ein anderes Programm oder ein anderer Auftrag hält die Schnittstelle (ein serieller Monitor, ein Modem-Manager, ein zweiter Flash-Vorgang). Schließen Sie ihn und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>%1 is busy: %2 holds it. Close it there and try again.</source>
        <translation>%1 ist belegt: %2 hält die Schnittstelle. Schließen Sie sie dort und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>There is no port %1. Plug the board in again and choose it in the device list.</source>
        <translation>Es gibt keine Schnittstelle %1. Stecken Sie das Board wieder ein und wählen Sie es in der Geräteliste aus.</translation>
    </message>
    <message>
        <source>The board on %1 does not answer. Hold its BOOT (FLASH) button, press and release RESET, release BOOT and try again. Some USB cables only charge: use one that carries data.</source>
        <translation>Das Board an %1 antwortet nicht. Halten Sie seine Taste BOOT (FLASH) gedrückt, drücken Sie kurz RESET, lassen Sie BOOT los und versuchen Sie es erneut. Manche USB-Kabel laden nur: nehmen Sie eines, das Daten überträgt.</translation>
    </message>
    <message>
        <source>Board without serial port</source>
        <translation>Board ohne serielle Schnittstelle</translation>
    </message>
    <message>
        <source>A board with converter %1 is plugged in, but no driver serves it, so it has no serial port. Load the driver with &quot;sudo modprobe %2&quot;, then unplug the board and plug it in again.</source>
        <translation>Ein Board mit dem Wandler %1 ist eingesteckt, aber kein Treiber bedient es, daher hat es keine serielle Schnittstelle. Laden Sie den Treiber mit &quot;sudo modprobe %2&quot;, ziehen Sie das Board dann ab und stecken Sie es wieder ein.</translation>
    </message>
    <message>
        <source>A board with converter %1 is plugged in, but a program has taken it over, so it has no serial port. Often this is the braille display service brltty: if you use no braille display, remove it with &quot;sudo apt remove brltty&quot;, then unplug the board and plug it in again.</source>
        <translation>Ein Board mit dem Wandler %1 ist eingesteckt, aber ein Programm hat es übernommen, daher hat es keine serielle Schnittstelle. Oft ist das der Braillezeilen-Dienst brltty: Wenn Sie keine Braillezeile benutzen, entfernen Sie ihn mit &quot;sudo apt remove brltty&quot;, ziehen Sie das Board dann ab und stecken Sie es wieder ein.</translation>
    </message>
    <message>
        <source>A board with converter %1 is plugged in, but the driver &quot;%2&quot; has taken it, so it has no serial port. Stop the program or service that uses this driver, then unplug the board and plug it in again.</source>
        <translation>Ein Board mit dem Wandler %1 ist eingesteckt, aber der Treiber &quot;%2&quot; hat es belegt, daher hat es keine serielle Schnittstelle. Beenden Sie das Programm oder den Dienst, der diesen Treiber nutzt, ziehen Sie das Board dann ab und stecken Sie es wieder ein.</translation>
    </message>
    <message>
        <source>This port cannot reset the board: hold its BOOT (FLASH) button, press and release RESET, then release BOOT. Connecting...</source>
        <translation>Diese Schnittstelle kann das Board nicht zurücksetzen: Halten Sie seine Taste BOOT (FLASH) gedrückt, drücken Sie kurz RESET und lassen Sie dann BOOT los. Verbinde...</translation>
    </message>
    <message>
        <source>The link failed at %1 baud. Connecting again at %2 baud (slower)...</source>
        <translation>Die Verbindung mit %1 Baud ist fehlgeschlagen. Neuer Verbindungsaufbau mit %2 Baud (langsamer)...</translation>
    </message>
    <message>
        <source>Copy row</source>
        <translation>Zeile kopieren</translation>
    </message>
    <message>
        <source>Copy all rows</source>
        <translation>Alle Zeilen kopieren</translation>
    </message>
    <message>
        <source>Save as CSV...</source>
        <translation>Als CSV speichern...</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <source>Copied to the clipboard.</source>
        <translation>In die Zwischenablage kopiert.</translation>
    </message>
    <message>
        <source>Save log messages as CSV</source>
        <translation>Log-Meldungen als CSV speichern</translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All Files (*)</source>
        <translation>CSV-Dateien (*.csv);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Connected at %1 baud.</source>
        <translation>Verbunden mit %1 Baud.</translation>
    </message>
    <message>
        <source>Save to file...</source>
        <translation>In Datei speichern...</translation>
    </message>
    <message>
        <source>Timestamps</source>
        <translation>Zeitstempel</translation>
    </message>
    <message>
        <source>Pause auto-scroll</source>
        <translation>Automatisches Scrollen anhalten</translation>
    </message>
    <message>
        <source>Baud rate (%1)</source>
        <translation>Baudrate (%1)</translation>
    </message>
    <message>
        <source>%1 (ESP8266 boot messages)</source>
        <translation>%1 (Startmeldungen des ESP8266)</translation>
    </message>
    <message>
        <source>%1 (default)</source>
        <translation>%1 (Standard)</translation>
    </message>
    <message>
        <source>Save serial monitor output</source>
        <translation>Ausgabe des seriellen Monitors speichern</translation>
    </message>
    <message>
        <source>Text files (*.txt);;All Files (*)</source>
        <translation>Textdateien (*.txt);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>The serial monitor connects at %1 baud.</source>
        <translation>Der serielle Monitor verbindet sich mit %1 Baud.</translation>
    </message>
    <message>
        <source>%1 does not take %2 baud (%3). Choose another rate.</source>
        <translation>%1 unterstützt %2 Baud nicht (%3). Bitte eine andere Baudrate wählen.</translation>
    </message>
    <message>
        <source>The serial monitor reads at %1 baud now.</source>
        <translation>Der serielle Monitor liest jetzt mit %1 Baud.</translation>
    </message>
    <message>
        <source>Cannot write %1: %2. Choose another folder or name.</source>
        <translation>%1 kann nicht geschrieben werden: %2. Bitte einen anderen Ordner oder Namen wählen.</translation>
    </message>
    <message>
        <source>Saved to %1.</source>
        <translation>Gespeichert in %1.</translation>
    </message>
    <message>
        <source>The connection to %1 was lost. Is the board still plugged in? Disconnected: plug it in again and press Connect.</source>
        <translation>Die Verbindung zu %1 ist abgerissen. Ist das Board noch angeschlossen? Getrennt: Schließen Sie es wieder an und drücken Sie Verbinden.</translation>
    </message>
    <message>
        <source>The board sent bytes that are no answers of its loader %1: noise on the line, or a program on the board printing at another baud rate. Check the USB cable and what else is wired to the board&apos;s serial pins, put the board into download mode again and retry.</source>
        <translation>Das Board hat %1 Bytes gesendet, die keine Antworten seines Bootloaders sind: Störungen auf der Leitung oder ein Programm auf dem Board, das mit einer anderen Baudrate schreibt. Prüfen Sie das USB-Kabel und was sonst an den seriellen Pins des Boards hängt, versetzen Sie das Board erneut in den Download-Modus und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Press the board&apos;s RESET button (or unplug and replug it) to start the new firmware.</source>
        <translation>Drücken Sie die RESET-Taste des Boards (oder ziehen Sie es ab und stecken Sie es wieder ein), um die neue Firmware zu starten.</translation>
    </message>
    <message>
        <source>This firmware is built for the {built_for}, but the board is an {chip_type}.</source>
        <translation>Diese Firmware ist für den {built_for} gebaut, das Board ist aber ein {chip_type}.</translation>
    </message>
    <message>
        <source>The image at {address} is not built for the {chip_type} on the board.</source>
        <translation>Das Abbild bei {address} ist nicht für den {chip_type} auf dem Board gebaut.</translation>
    </message>
    <message>
        <source>The firmware is damaged: the image at {address} does not match its own checksum. Download it again.</source>
        <translation>Die Firmware ist beschädigt: Das Abbild bei {address} passt nicht zu seiner eigenen Prüfsumme. Bitte laden Sie sie erneut herunter.</translation>
    </message>
    <message>
        <source>The firmware has no boot image at {address}, so the {chip_type} would not start.</source>
        <translation>Die Firmware hat bei {address} kein Startabbild, daher würde der {chip_type} nicht starten.</translation>
    </message>
</context>
</TS>
