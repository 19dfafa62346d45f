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
            <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Kestrov Flasher is written and maintained by &lt;a href="{author_url}"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;the Morvent DCC project&lt;/span&gt;&lt;/a&gt;.&lt;/p&gt;&lt;p&gt;This software is released under the MIT License. It comes without any warranty.&lt;/p&gt;&lt;p&gt;How to build, wire and configure the decoder: &lt;a href="{documentation_url}"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;{documentation_url}&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
            <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Kestrov Flasher wird vom &lt;a href="{author_url}"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;Morvent-DCC-Projekt&lt;/span&gt;&lt;/a&gt; geschrieben und gepflegt.&lt;/p&gt;&lt;p&gt;Diese Software steht unter der MIT-Lizenz. Sie wird ohne jede Gewährleistung bereitgestellt.&lt;/p&gt;&lt;p&gt;Aufbau, Verkabelung und Konfiguration des Decoders: &lt;a href="{documentation_url}"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;{documentation_url}&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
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
            <source>%1 has no "%2" array</source>
            <translation>%1 enthält kein Array "%2"</translation>
        </message>
        <message>
            <source>Firmware list entry %1 is not an object</source>
            <translation>Eintrag %1 der Firmware-Liste ist kein Objekt</translation>
        </message>
        <message>
            <source>Firmware list entry %1 has no "%2"</source>
            <translation>Eintrag %1 der Firmware-Liste hat kein "%2"</translation>
        </message>
        <message>
            <source>Firmware list entry %1: "%2" is not a text</source>
            <translation>Eintrag %1 der Firmware-Liste: "%2" ist kein Text</translation>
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
            <source>Have you installed &lt;a href="{drivers_url}"&gt;the drivers&lt;/a&gt;?</source>
            <translation>Sind &lt;a href="{drivers_url}"&gt;die Treiber&lt;/a&gt; installiert?</translation>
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
            <source>Cannot compress the firmware image (zlib error %1).</source>
            <translation>Das Firmware-Abbild lässt sich nicht komprimieren (zlib-Fehler %1).</translation>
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
            <source>Archive entry "%1" is no flash address: after "0x" only hexadecimal digits may follow.</source>
            <translation>Der Archiveintrag "%1" ist keine Flash-Adresse: nach "0x" dürfen nur Hexadezimalziffern folgen.</translation>
        </message>
        <message>
            <source>Archive entry "%1" is too large for a flash image (%2 bytes; at most %3 MiB).</source>
            <translation>Der Archiveintrag "%1" ist zu groß für ein Flash-Abbild (%2 Bytes; höchstens %3 MiB).</translation>
        </message>
        <message>
            <source>Cannot read archive entry "%1".</source>
            <translation>Der Archiveintrag "%1" lässt sich nicht lesen.</translation>
        </message>
        <message>
            <source>Cannot read archive entry "%1": %2</source>
            <translation>Der Archiveintrag "%1" lässt sich nicht lesen: %2</translation>
        </message>
    </context>
</TS>
