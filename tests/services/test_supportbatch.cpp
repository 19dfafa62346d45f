// The support-file batch: percentages, counters, what a failed download or
// upload does, and an empty index.
#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>
#include <vector>

#include "kestrovFlasher/services/supportbatch.h"
#include "support/QtPrinters.h"

namespace {

struct Report {
    QString text;
    int percent;
    bool operator==(const Report& o) const { return text == o.text && percent == o.percent; }
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in Report's namespace.
void PrintTo(const Report& r, std::ostream* out) {
    *out << r.text.toStdString() << " @" << r.percent;
}

// Reports and sent names pile up over runs, so a second scenario needs a Batch of its own.
struct Batch {
    std::vector<Report> reports;
    QStringList sent;
    QMap<QString, net::Reply> replies; // by url; missing: 200 with the url as body
    QString refuseName;
    QString throwOnSend;

    void run(const QStringList& files) {
        services::BatchSteps steps;
        steps.download = [this](const QString& url) {
            if (replies.contains(url))
                return replies.value(url);
            net::Reply reply;
            reply.status = 200;
            reply.body = url.toUtf8();
            return reply;
        };
        steps.send = [this](const QString& name, const QByteArray& body) {
            // A throwing send leaves no trace in sent, whereas a refused one is recorded before
            // false is returned.
            if (name == throwOnSend)
                throw std::runtime_error("Connection refused");
            sent << name + "=" + QString::fromUtf8(body);
            return name != refuseName;
        };
        services::runSupportBatch(
            [this](const QString& t, int p) {
                reports.push_back({t, p});
            },
            files, steps);
    }
};

// The names repeat after the fourth, so a larger n would give duplicate URLs.
QStringList urls(int n) {
    const QStringList names = {"css.css", "milligram.min.css", "vis-network.min.css",
                               "vis-network.min.js.gz"};
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << "https://127.0.0.1:1/support/" + names[i % names.size()];
    return out;
}

} // namespace

TEST(SupportBatch, FourFilesStepTwelve) {
    Batch b;
    b.run(urls(4));
    // Two steps per file make eight, and 100 / 8 rounds down to 12. The last step therefore stands
    // at 84, and "Finish" sets 100 by itself.
    const std::vector<Report> expected = {
        {"Downloading css.css (0/4) ...", 0},
        {"Uploading css.css (0/4) ...", 12},
        {"Downloading milligram.min.css (1/4) ...", 24},
        {"Uploading milligram.min.css (1/4) ...", 36},
        {"Downloading vis-network.min.css (2/4) ...", 48},
        {"Uploading vis-network.min.css (2/4) ...", 60},
        {"Downloading vis-network.min.js.gz (3/4) ...", 72},
        {"Uploading vis-network.min.js.gz (3/4) ...", 84},
        {"Finish", 100},
    };
    EXPECT_EQ(b.reports, expected);
    EXPECT_EQ(b.sent.first(), "css.css=https://127.0.0.1:1/support/css.css");
}

TEST(SupportBatch, ThreeFilesStepSixteenAndNoneFinishesAtOnce) {
    Batch b;
    b.run(urls(3));
    std::vector<int> percents;
    for (const Report& r : b.reports)
        percents.push_back(r.percent);
    // Six steps of 100 / 6, rounded down to 16.
    EXPECT_EQ(percents, (std::vector<int>{0, 16, 32, 48, 64, 80, 100}));

    Batch none;
    none.run({});
    EXPECT_EQ(none.reports, (std::vector<Report>{{"Finish", 100}}));
    EXPECT_TRUE(none.sent.isEmpty());
}

TEST(SupportBatch, ARefusalAtTheSecondFileEndsAfterItsUploadingReport) {
    Batch b;
    b.refuseName = "milligram.min.css";
    b.run(urls(4));
    ASSERT_EQ(b.reports.size(), 4u);
    // The fourth report stands at 3 * 12 = 36. A plain refusal adds no text of its own here.
    EXPECT_EQ(b.reports.back(), (Report{"Uploading milligram.min.css (1/4) ...", 36}));
    EXPECT_EQ(b.sent.size(), 2);
}

TEST(SupportBatch, AFailedDownloadIsNotSentAndSaysWhichFile) {
    Batch b;
    net::Reply missing;
    missing.status = 404;
    missing.reason = "Not Found";
    missing.body = "<html>404</html>";
    b.replies.insert(urls(4)[1], missing);
    b.run(urls(4));
    EXPECT_EQ(b.sent.size(), 1) << "the error page is not uploaded";
    ASSERT_EQ(b.reports.size(), 4u);
    EXPECT_TRUE(b.reports.back().text.startsWith("Download fehlgeschlagen! milligram.min.css"))
        << b.reports.back().text.toStdString();
    EXPECT_TRUE(b.reports.back().text.contains("404"));
    // The failure report falls back to 0, although the download before it had been announced at
    // 24.
    EXPECT_EQ(b.reports.back().percent, 0);
}

TEST(SupportBatch, TransferErrorsEndTheBatchWithTheirText) {
    Batch b;
    b.throwOnSend = "css.css";
    b.run(urls(2));
    // Downloading, uploading, then the failure; the exception doesn't leave the batch.
    ASSERT_EQ(b.reports.size(), 3u);
    EXPECT_TRUE(b.reports.back().text.startsWith("Upload fehlgeschlagen css.css"))
        << b.reports.back().text.toStdString();
    EXPECT_TRUE(b.reports.back().text.contains("Connection refused"));

    Batch nameless;
    // Nothing follows the last slash, so there is no name to send under.
    nameless.run({"https://127.0.0.1:1/support/"});
    EXPECT_TRUE(nameless.sent.isEmpty());
    EXPECT_TRUE(nameless.reports.back().text.contains("names no file"));
}
