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
            <source>Cannot read archive entry "%1".</source>
            <translation>Der Archiveintrag "%1" lässt sich nicht lesen.</translation>
        </message>
        <message>
            <source>Cannot read archive entry "%1": %2</source>
            <translation>Der Archiveintrag "%1" lässt sich nicht lesen: %2</translation>
        </message>
        <message>
            <source>You may not open %1. Ask for access to the serial ports of this computer, then log out and log in again.</source>
            <translation>Sie dürfen %1 nicht öffnen. Bitten Sie um Zugriff auf die seriellen Schnittstellen dieses Computers, melden Sie sich dann ab und wieder an.</translation>
        </message>
        <message>
            <source>You may not open %1: it belongs to the group "%2". Join it with "sudo usermod -aG %2 $USER", then log out and log in again (the new group counts only after a new login).</source>
            <translation>Sie dürfen %1 nicht öffnen: die Schnittstelle gehört der Gruppe "%2". Treten Sie ihr mit "sudo usermod -aG %2 $USER" bei, melden Sie sich dann ab und wieder an (die neue Gruppe gilt erst nach einer neuen Anmeldung).</translation>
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
            <source>This port cannot reset the board: hold its BOOT (FLASH) button, press and release RESET, then release BOOT. Connecting...</source>
            <translation>Diese Schnittstelle kann das Board nicht zurücksetzen: Halten Sie seine Taste BOOT (FLASH) gedrückt, drücken Sie kurz RESET und lassen Sie dann BOOT los. Verbinde...</translation>
        </message>
        <message>
            <source>The link failed at %1 baud. Connecting again at %2 baud (slower)...</source>
            <translation>Die Verbindung mit %1 Baud ist fehlgeschlagen. Neuer Verbindungsaufbau mit %2 Baud (langsamer)...</translation>
        </message>
        <message>
            <source>Board without serial port</source>
            <translation>Board ohne serielle Schnittstelle</translation>
        </message>
        <message>
            <source>A board with converter %1 is plugged in, but no driver serves it, so it has no serial port. Load the driver with "sudo modprobe %2", then unplug the board and plug it in again.</source>
            <translation>Ein Board mit dem Wandler %1 ist eingesteckt, aber kein Treiber bedient es, daher hat es keine serielle Schnittstelle. Laden Sie den Treiber mit "sudo modprobe %2", ziehen Sie das Board dann ab und stecken Sie es wieder ein.</translation>
        </message>
        <message>
            <source>A board with converter %1 is plugged in, but a program has taken it over, so it has no serial port. Often this is the braille display service brltty: if you use no braille display, remove it with "sudo apt remove brltty", then unplug the board and plug it in again.</source>
            <translation>Ein Board mit dem Wandler %1 ist eingesteckt, aber ein Programm hat es übernommen, daher hat es keine serielle Schnittstelle. Oft ist das der Braillezeilen-Dienst brltty: Wenn Sie keine Braillezeile benutzen, entfernen Sie ihn mit "sudo apt remove brltty", ziehen Sie das Board dann ab und stecken Sie es wieder ein.</translation>
        </message>
        <message>
            <source>A board with converter %1 is plugged in, but the driver "%2" has taken it, so it has no serial port. Stop the program or service that uses this driver, then unplug the board and plug it in again.</source>
            <translation>Ein Board mit dem Wandler %1 ist eingesteckt, aber der Treiber "%2" hat es belegt, daher hat es keine serielle Schnittstelle. Beenden Sie das Programm oder den Dienst, der diesen Treiber nutzt, ziehen Sie das Board dann ab und stecken Sie es wieder ein.</translation>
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
            <source>"%1" is no IPv4 or IPv6 address. Type the decoder's address, for example 192.168.4.1.</source>
            <translation>"%1" ist keine IPv4- oder IPv6-Adresse. Geben Sie die Adresse des Decoders ein, zum Beispiel 192.168.4.1.</translation>
        </message>
        <message>
            <source>Asking %1...</source>
            <translation>Frage bei %1 an...</translation>
        </message>
        <message>
            <source>No decoder answers at %1 (%2). Check the address, and that this computer is in the decoder's network.</source>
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
    </context>
</TS>
