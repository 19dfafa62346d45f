#!/usr/bin/env python3
"""scripts/check-includes on small trees: each case writes one source with
one include next to the real docs/ARCHITECTURE.md, and the checker must pass
or fail it as the layer table says."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECKER = os.path.join(ROOT, "scripts", "check-includes")

# Headers the cases include; every tree has them (empty).
HEADERS = [
    "app/MainWindow.h",
    "kestrovFlasher/base/consts.h",
    "kestrovFlasher/base/logging.h",
    "kestrovFlasher/devices/porthints.h",
    "kestrovFlasher/devices/PortInfo.h",
    "kestrovFlasher/firmware/firmwarefile.h",
    "kestrovFlasher/net/http.h",
    "kestrovFlasher/net/LogTableModel.h",
    "kestrovFlasher/net/mdns/browser.h",
    "kestrovFlasher/net/mdns/names.h",
    "kestrovFlasher/net/mdns/ServiceInfo.h",
    "romlink/Clock.h",
    "romlink/ESPLoader.h",
    "romlink/LinkContext.h",
    "romlink/SerialPort.h",
    "romlink/ports.h",
    "romlink/facts/Families.h",
    "romlink/flasher/Road.h",
    "romlink/image/Image.h",
    "stub/core/stub.h",
    "stub/test/ramflash.h",
    "tests/support/TestEnvironment.h",
]

# (what, source file, its line, None if it passes or else a piece of the fault)
CASES = [
    ("a layer uses one below it", "kestrovFlasher/net/http.cpp", '#include "kestrovFlasher/net/mdns/browser.h"', None),
    ("mdns reaches up into net", "kestrovFlasher/net/mdns/wire.h", '#include "kestrovFlasher/net/http.h"', "may not include"),
    ("devices uses the mdns name helpers", "kestrovFlasher/devices/devicelist.h",
     '#include "kestrovFlasher/net/mdns/names.h"', None),
    ("devices keeps the service record", "kestrovFlasher/devices/devicelist.h",
     '#include "kestrovFlasher/net/mdns/ServiceInfo.h"', None),
    ("devices takes in the mdns browser", "kestrovFlasher/devices/devicelist.cpp",
     '#include "kestrovFlasher/net/mdns/browser.h"', "may use only"),
    ("devices reaches net", "kestrovFlasher/devices/devicelist.h", '#include "kestrovFlasher/net/LogTableModel.h"', "may not include"),
    ("services uses the port back ends", "kestrovFlasher/services/serialtransfer.cpp", '#include "romlink/ports.h"', None),
    ("services drives the loader", "kestrovFlasher/services/serialtransfer.cpp", '#include "romlink/ESPLoader.h"', "may use only"),
    ("flash asks for port advice", "kestrovFlasher/flash/flashjobs.cpp",
     '#include "kestrovFlasher/devices/porthints.h"', None),
    ("flash reads the port records", "kestrovFlasher/flash/flashjobs.cpp",
     '#include "kestrovFlasher/devices/PortInfo.h"', "may use only"),
    ("flash drives the flash road", "kestrovFlasher/flash/flashjobs.cpp", '#include "romlink/flasher/Road.h"', None),
    ("net sees the link", "kestrovFlasher/net/http.cpp", '#include "romlink/LinkContext.h"', "may not include"),
    ("firmware reaches devices sideways", "kestrovFlasher/firmware/firmwarefile.cpp",
     '#include "kestrovFlasher/devices/porthints.h"', "may not include"),
    ("base includes the window", "kestrovFlasher/base/logging.cpp", '#include "app/MainWindow.h"', "may not include"),
    ("base reaches net by a relative path", "kestrovFlasher/base/logging.cpp", '#include "../net/http.h"', "may not include"),
    ("the window passes a link context on", "app/MainWindow.h", '#include "romlink/LinkContext.h"', None),
    ("the window drives the loader itself", "app/MainWindow_flash.cpp", '#include "romlink/ESPLoader.h"', "may use only"),
    ("the command line takes the USB ID table", "tools/romlink/Session.cpp",
     '#include "kestrovFlasher/base/consts.h"', None),
    ("the command line takes the window's logging", "tools/romlink/Session.cpp",
     '#include "kestrovFlasher/base/logging.h"', "may use only"),
    ("the link includes the window's units", "romlink/ESPLoader_flash.cpp", '#include "kestrovFlasher/net/http.h"', "may not include"),
    ("the link reads the chips' facts", "romlink/chips/ESP32.cpp", '#include "romlink/facts/Families.h"', None),
    ("the image formats read the chips' facts", "romlink/image/Image.cpp", '#include "romlink/facts/Families.h"', None),
    ("the image formats reach into the link", "romlink/image/Image.cpp", '#include "romlink/ESPLoader.h"', "may not include"),
    ("the facts depend on the link", "romlink/facts/Families.cpp", '#include "romlink/ESPLoader.h"', "may not include"),
    ("the flash road uses the image formats", "romlink/flasher/Road.cpp", '#include "romlink/image/Image.h"', None),
    ("the flash road uses the window's units", "romlink/flasher/Road.cpp",
     '#include "kestrovFlasher/firmware/firmwarefile.h"', "may not include"),
    ("the link below its flash road", "romlink/ESPLoader_flash.cpp", '#include "romlink/flasher/Road.h"', "may not include"),
    ("a link header with Qt", "romlink/ports.h", "#include <QString>", "holds no Qt"),
    ("a link source with Qt (the port back ends)", "romlink/ports.cpp", "#include <QSerialPort>", None),
    ("the window uses Qt Widgets", "app/fittext.cpp", "#include <QtWidgets/QLabel>", None),
    ("a unit below the window uses Qt Widgets", "kestrovFlasher/services/textexport.cpp",
     "#include <QtWidgets/QApplication>", "Qt Widgets"),
    ("the flash road with Qt", "romlink/flasher/Road.cpp", "#include <QByteArray>", "holds no Qt"),
    ("the stub core uses another stub layer", "stub/core/stub.c", '#include "stub/test/ramflash.h"', "may not include"),
    ("a hardware layer uses the stub core", "stub/esp8266/main.c", '#include "stub/core/stub.h"', None),
    ("the virtual board uses the link's clock", "testing/virtualchip/Wire.h", '#include "romlink/Clock.h"', None),
    ("the virtual board uses the loader", "testing/virtualchip/Wire.h", '#include "romlink/ESPLoader.h"', "may use only"),
    ("the virtual decoder shares our mDNS code", "testing/virtualdecoder/DnsWire.cpp",
     '#include "kestrovFlasher/net/mdns/names.h"', "may not include"),
    ("product code uses a test fixture", "kestrovFlasher/net/http.cpp", '#include "tests/support/TestEnvironment.h"',
     "outside the layers"),
    ("a test uses anything", "tests/net/test_net.cpp", '#include "app/MainWindow.h"', None),
    ("a layer includes a header that is not there", "kestrovFlasher/net/http.cpp", '#include "kestrovFlasher/net/gone.h"',
     "names no file"),
    ("the window's generated form", "app/MainWindow.h", '#include "ui_mainwindow.h"', None),
    ("a folder with no row", "kestrovFlasher/newthing/thing.cpp", '#include "kestrovFlasher/base/logging.h"', "belongs to no layer"),
]

# (what, text in the document's table, what it becomes, passes?)
DOCUMENT_CASES = [
    ("the table unchanged", "", "", True),
    ("a use dropped from a row", "mdns        -> base", "mdns        -> nothing", False),
    ("a use widened", "firmware    -> net, base", "firmware    -> net, base, romlink", False),
    ("an \"only\" dropped", "devices (port advice only), base, romlink\n",
     "devices, base, romlink\n", False),
    ("a name that is no layer", "net         -> mdns, base", "net         -> mdns, bsae", False),
]


def run_checker(root):
    return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)


class CheckIncludes(unittest.TestCase):
    def make_tree(self, document=None):
        root = tempfile.mkdtemp(prefix="check-includes-")
        self.addCleanup(shutil.rmtree, root)
        os.makedirs(os.path.join(root, "docs"))
        with open(os.path.join(ROOT, "docs", "ARCHITECTURE.md"), encoding="utf-8") as f:
            text = f.read()
        if document:
            old, new = document
            self.assertIn(old, text, "the case no longer matches the document")
            text = text.replace(old, new, 1)
        with open(os.path.join(root, "docs", "ARCHITECTURE.md"), "w", encoding="utf-8") as f:
            f.write(text)
        for header in HEADERS:
            self.write(root, header, "")
        return root

    def write(self, root, path, text):
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def test_sources(self):
        for what, path, line, fault in CASES:
            with self.subTest(what):
                root = self.make_tree()
                self.write(root, path, line + "\n")
                result = run_checker(root)
                self.assertEqual(result.returncode == 0, fault is None, result.stderr)
                if fault is not None:
                    # For this reason, and named by its file.
                    self.assertIn(fault, result.stderr)
                    self.assertIn(path, result.stderr)

    def test_document(self):
        for what, old, new, passes in DOCUMENT_CASES:
            with self.subTest(what):
                root = self.make_tree((old, new) if old else None)
                result = run_checker(root)
                self.assertEqual(result.returncode == 0, passes, result.stderr)


if __name__ == "__main__":
    unittest.main()
