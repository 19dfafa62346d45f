// A decoder added by its address through the device list's context menu:
// which texts are addresses, the check that a web server answers there (a
// local HTTP server on loopback), and the network row for this run.
#include <QApplication>
#include <QMenu>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

#include "app/MainWindow.h"
#include "kestrovFlasher/base/consts.h"
#include "kestrovFlasher/net/decoderaddress.h"
#include "support/NetSandbox.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"

namespace {

// Follows a typed address from text to table row. Two tests check the pure functions of
// decoderaddress; the fixture then runs a real MainWindow against StartPage, an HTTP server whose
// port reaches the window through the Environment. The text prompt is replaced by a lambda that
// records the question and returns the member answer, so a test sets answer before it triggers the
// action. The outcome is read from the return value, the status bar, the table and the server's
// request count.
TEST(DecoderAddress, OnlyOneHostsAddressIsTaken) {
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"192.168.4.1", QStringLiteral("192.168.4.1")},
        {"  10.0.0.7 ", QStringLiteral("10.0.0.7")},
        {"fd00::1", QStringLiteral("fd00::1")},
        {"[FD00::0:1]", QStringLiteral("fd00::1")},
        {"fe80::1%lo", QStringLiteral("fe80::1%lo")},
        {"::ffff:192.168.4.1", QStringLiteral("192.168.4.1")},
        {"qd-dcc-kitchen.local", std::nullopt},
        {"192.168.4", std::nullopt},
        {"3232236545", std::nullopt},
        {"192.168.4.256", std::nullopt},
        {"192.168.4.0/24", std::nullopt},
        {"0.0.0.0", std::nullopt},
        {"::", std::nullopt},
        {"255.255.255.255", std::nullopt},
        {"224.0.0.251", std::nullopt},
        {"ff02::fb", std::nullopt},
        {"http://192.168.4.1/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(decoderaddress::parseAddress(typed), expected) << typed.toStdString();
}

TEST(DecoderAddress, StartPageUrlBracketsIPv6AndNamesOtherPorts) {
    EXPECT_EQ(decoderaddress::startPageUrl("192.168.4.1"), QStringLiteral("http://192.168.4.1/"));
    EXPECT_EQ(decoderaddress::startPageUrl("192.168.4.1", 8080), QStringLiteral("http://192.168.4.1:8080/"));
    EXPECT_EQ(decoderaddress::startPageUrl("fd00::1"), QStringLiteral("http://[fd00::1]/"));
    // IPv6 needs the brackets, or its colons could not be told from the one before the port. The
    // percent sign before the zone is itself escaped as %25.
    EXPECT_EQ(decoderaddress::startPageUrl("fe80::1%wlan0", 81),
              QStringLiteral("http://[fe80::1%25wlan0]:81/"));
}

// A decoder's web server: answers every request with its start page.
class StartPage : public QObject {
public:
    StartPage() {
        // The server lives in the test's own thread, so it answers only while an event loop runs
        // there. The window's check must therefore process events while it waits for the reply.
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    request_ += socket->readAll();
                    // TCP may deliver the request in pieces. Returning here keeps what has come so
                    // far and waits for the next readyRead until a blank line ends the headers.
                    if (!request_.contains("\r\n\r\n"))
                        return;
                    ++requests_;
                    // The length must match the body: 6 + 7 + 7 = 20 bytes.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 20\r\n"
                                  "Connection: close\r\n\r\n<html>decoder</html>");
                    // Closes only after the pending bytes are written, so the reply is not cut
                    // off.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Port 0 lets the system pick a free port, which port() reports afterwards.
    bool listen() { return server_.listen(QHostAddress::Any, 0); } // IPv4 and IPv6 loopback alike
    void close() { server_.close(); }
    quint16 port() const { return server_.serverPort(); }
    int requests() const { return requests_; }
    // Holds everything received so far; after a single request it is just that request.
    QByteArray lastRequest() const { return request_; }

private:
    QTcpServer server_;
    QByteArray request_;
    int requests_ = 0;
};

class DecoderByAddress : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        // Has to come before port() is read, since the server has no port until it listens.
        ASSERT_TRUE(page.listen());
        Environment env = testsupport::testEnvironment();
        env.decoderHttpPort = page.port();
        // The lambda reads answer when it is called, so a test can change the reply after the
        // window is built.
        env.askText = [this](QWidget*, const QString& title, const QString& label) {
            asked << title + QStringLiteral(" | ") + label;
            return answer;
        };
        window = std::make_unique<MainWindow>(qApp, env);
    }
    QString status() const { return window->statusbar->currentMessage(); }
    int rows() const { return window->discoveryList->rowCount(); }
    // There is no null check, so the row and column must exist.
    QString cell(int row, int column) const { return window->discoveryList->item(row, column)->text(); }

    StartPage page;
    std::unique_ptr<MainWindow> window;
    QStringList asked;
    QString answer;
};

TEST_F(DecoderByAddress, ContextMenuAsksAndADecoderThatAnswersGetsANetworkRow) {
    QMenu* menu = window->deviceListMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Add decoder by address..."));

    answer = QStringLiteral("127.0.0.1");
    // The whole action runs inside trigger(): when it returns, the question was asked, the server
    // contacted and the row added.
    menu->actions().first()->trigger();
    delete menu;
    EXPECT_EQ(asked, QStringList{"Add decoder by address | IPv4 or IPv6 address of the decoder (for example "
                                 "192.168.4.1):"});
    EXPECT_EQ(page.requests(), 1);
    EXPECT_TRUE(page.lastRequest().startsWith("GET / HTTP/1.1\r\n")) << page.lastRequest().toStdString();
    EXPECT_EQ(status(), QStringLiteral("Decoder at 127.0.0.1 added."));
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 0), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(cell(0, 1), QStringLiteral("added by address"));
    const QTableWidgetItem* first = window->discoveryList->item(0, 0);
    EXPECT_EQ(first->data(consts::ROLE_DEVICE).toInt(), consts::TYP_REMOTE);
    EXPECT_EQ(first->data(consts::DATA_ADDR).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(first->data(consts::DATA_INFO).value<ServiceInfo>().addresses, QStringList{"127.0.0.1"});

    // Selecting it offers the network operations.
    window->discoveryList->selectRow(0);
    EXPECT_TRUE(window->remoteTab->isEnabled());
    EXPECT_FALSE(window->flashTab->isEnabled());

    // IPv6 as well; the same address twice keeps one row.
    EXPECT_TRUE(window->addDecoderAt(QStringLiteral("[::1]")));
    // An address already listed still counts as success, but adds no second row.
    EXPECT_TRUE(window->addDecoderAt(QStringLiteral("127.0.0.1")));
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(cell(1, 0), QStringLiteral("::1"));

    // For this run: a refresh lists them again.
    window->on_discoveryRefreshButton_clicked();
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(cell(0, 0), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(cell(1, 0), QStringLiteral("::1"));
}

TEST_F(DecoderByAddress, NoAnswerOrNoAddressAddsNothingAndSaysWhy) {
    // Nothing listens on the port any more: refused at once.
    page.close();
    // The window keeps the port it was given in SetUp, where nobody listens now.
    EXPECT_FALSE(window->addDecoderAt(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(status().startsWith(QStringLiteral("No decoder answers at 127.0.0.1 (")))
        << status().toStdString();
    // The reason in the brackets depends on the system, so only the text around it is compared.
    EXPECT_TRUE(status().endsWith(
        QStringLiteral("). Check the address, and that this computer is in the decoder's network.")));

    answer = QStringLiteral("qd-dcc-kitchen.local");
    window->addDecoderByAddress();
    EXPECT_EQ(status(),
              QStringLiteral("\"qd-dcc-kitchen.local\" is no IPv4 or IPv6 address. Type the decoder's "
                             "address, for example 192.168.4.1."));
    // Cancelled: nothing asked of the network, nothing said.
    answer.clear();
    // An empty answer stands for Cancel. The status must be empty, so the message left by the
    // previous call has to go as well.
    window->addDecoderByAddress();
    EXPECT_EQ(status(), QString());
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(page.requests(), 0);
}

TEST_F(DecoderByAddress, GermanTexts) {
    window->i18n_init(QLocale(QLocale::German, QLocale::Germany));
    QMenu* menu = window->deviceListMenu();
    EXPECT_EQ(menu->actions().first()->text(), QString::fromUtf8("Decoder über Adresse hinzufügen..."));
    delete menu;
    EXPECT_TRUE(window->addDecoderAt(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(status(), QString::fromUtf8("Decoder unter 127.0.0.1 hinzugefügt."));
    EXPECT_EQ(cell(0, 1), QString::fromUtf8("über Adresse hinzugefügt"));
    EXPECT_FALSE(window->addDecoderAt(QStringLiteral("192.168.4")));
    EXPECT_EQ(status(),
              QString::fromUtf8("\"192.168.4\" ist keine IPv4- oder IPv6-Adresse. Geben Sie die Adresse "
                                "des Decoders ein, zum Beispiel 192.168.4.1."));
    // The tests' windows share qApp, so the language is set back before another one is built.
    window->i18n_init(QLocale(QLocale::English, QLocale::UnitedStates));
}

} // namespace
