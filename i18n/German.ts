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
    </context>
</TS>
