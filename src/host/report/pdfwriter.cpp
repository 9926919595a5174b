#include "host/report/pdfwriter.h"

#include "host/data/errors.h"
#include "host/report/reporttext.h"

#include <QIODevice>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTimeZone>

#include "host/report/rowspool.h"
#include "host/report/rowwriter.h"

#include <deque>
#include <memory>
#include <vector>

namespace report {

namespace {

// Passes what the PDF writer writes on to the file, counting it and keeping its end: the end
// names the objects an update of the document's properties must point to.
class TailDevice final : public QIODevice {
public:
    explicit TailDevice(QIODevice& out) : m_out(out) { open(QIODevice::WriteOnly); }

    qint64 written() const { return m_written; }
    bool failed() const { return m_failed; }
    const QByteArray& tail() const { return m_tail; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        if (m_out.write(data, size) != size) {
            m_failed = true;
            return -1;
        }
        m_written += size;
        m_tail.append(data, size);
        if (m_tail.size() > kKept) {
            m_tail.remove(0, m_tail.size() - kKept);
        }
        return size;
    }

private:
    static constexpr qsizetype kKept = 4096;
    QIODevice& m_out;
    QByteArray m_tail;
    qint64 m_written = 0;
    bool m_failed = false;
};

// A PDF text string: UTF-16BE with its byte order mark, in hex.
QByteArray pdfText(const QString& text) {
    QByteArray bytes("<FEFF");
    for (const QChar c : text) {
        bytes += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    }
    return bytes + '>';
}

QByteArray pdfDate(const QDateTime& when) {
    const QDateTime utc = when.toUTC();
    return "(D:" + utc.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "Z)";
}

QString xmlEscaped(const QString& text) {
    return text.toHtmlEscaped();
}

// The properties as XMP, as PDF/A asks them: the same values as the document's information.
QByteArray xmpMetadata(const QString& title, const QString& author, const QString& subject,
                       const QString& keywords, const QString& producer, const QDateTime& when) {
    const QString date = when.toUTC().toString(Qt::ISODate);
    return QStringLiteral(
               "<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
               "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
               "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
               "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
               "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
               "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
               "<dc:format>application/pdf</dc:format>\n"
               "<dc:title><rdf:Alt><rdf:li "
               "xml:lang=\"x-default\">%1</rdf:li></rdf:Alt></dc:title>\n"
               "<dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>\n"
               "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">%3</rdf:li></rdf:Alt>"
               "</dc:description>\n"
               "<pdf:Keywords>%4</pdf:Keywords>\n"
               "<pdf:Producer>%5</pdf:Producer>\n"
               "<xmp:CreatorTool>PLA90100</xmp:CreatorTool>\n"
               "<xmp:CreateDate>%6</xmp:CreateDate>\n"
               "<pdfaid:part>1</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
               "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>")
        .arg(xmlEscaped(title), xmlEscaped(author), xmlEscaped(subject), xmlEscaped(keywords),
             xmlEscaped(producer), date)
        .toUtf8();
}

QByteArray trailerValue(const QByteArray& trailer, const char* key) {
    const QRegularExpression pattern(
        QStringLiteral("/%1\\s*(\\[[^\\]]*\\]|\\d+(\\s+\\d+\\s+R)?)").arg(QLatin1String(key)));
    const auto match = pattern.match(QString::fromLatin1(trailer));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

// A PDF being written: Qt's writer on the file, its properties set, and at the end the update
// that completes them.
class PdfDocument {
public:
    PdfDocument(const ReportData& data, QIODevice& out)
        : m_data(data),
          m_out(out),
          m_tail(out),
          m_subject(subjectText(data)),
          m_keywords(keywordsText(data)),
          m_producer(QStringLiteral("PLA90100 (Qt %1)").arg(QLatin1String(qVersion()))),
          m_when(data.when.isValid() ? data.when : QDateTime::currentDateTime()),
          m_writer(std::make_unique<QPdfWriter>(&m_tail)) {
        m_writer->setTitle(data.definition->title);
        m_writer->setCreator(QStringLiteral("PLA90100"));
        m_writer->setResolution(300);
        if (data.definition->pdfArchive) {
            m_writer->setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
            m_writer->setDocumentXmpMetadata(xmpMetadata(
                data.definition->title, data.author, m_subject, m_keywords, m_producer, m_when));
        }
    }

    QPagedPaintDevice& device() { return *m_writer; }

    // Ends the document (the painter has ended) and adds its information.
    void close() {
        m_writer.reset();
        if (m_tail.failed()) {
            throw HostError(m_out.errorString());  // the system's reason (a full disk)
        }
        // Qt's writer sets no author, subject or keywords: an update at the end of the file (the
        // standard way to amend a PDF) gives the document a complete information dictionary.
        const QByteArray end = m_tail.tail();
        const qsizetype at = end.lastIndexOf("trailer");
        const qsizetype startxref = end.lastIndexOf("startxref");
        if (at < 0 || startxref < at) {
            throw HostError(QStringLiteral("O PDF gerado não tem o fim esperado."));
        }
        const QByteArray trailer = end.mid(at, startxref - at);
        bool ok = false;
        const qint64 size = trailerValue(trailer, "Size").toLongLong(&ok);
        const QByteArray root = trailerValue(trailer, "Root");
        const QByteArray previous = end.mid(startxref + 9).trimmed().split('\n').value(0).trimmed();
        if (!ok || root.isEmpty() || previous.isEmpty()) {
            throw HostError(QStringLiteral("O PDF gerado não tem o fim esperado."));
        }
        const QByteArray id = trailerValue(trailer, "ID");
        QByteArray update;
        const qint64 infoAt = m_tail.written() + 1;
        update += "\n" + QByteArray::number(size) + " 0 obj\n<<\n/Title " +
                  pdfText(m_data.definition->title) + "\n/Author " + pdfText(m_data.author) +
                  "\n/Subject " + pdfText(m_subject) + "\n/Keywords " + pdfText(m_keywords) +
                  "\n/Creator " + pdfText(QStringLiteral("PLA90100")) + "\n/Producer " +
                  pdfText(m_producer) + "\n/CreationDate " + pdfDate(m_when) + "\n>>\nendobj\n";
        const qint64 xrefAt = m_tail.written() + update.size();
        update += "xref\n" + QByteArray::number(size) + " 1\n" +
                  QByteArray::number(infoAt).rightJustified(10, '0') + " 00000 n \n";
        update += "trailer\n<<\n/Size " + QByteArray::number(size + 1) + "\n/Root " + root +
                  "\n/Info " + QByteArray::number(size) + " 0 R\n/Prev " + previous + "\n";
        if (!id.isEmpty()) {
            update += "/ID " + id + "\n";
        }
        update += ">>\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
        if (m_out.write(update) != update.size()) {
            throw HostError(m_out.errorString());
        }
    }

private:
    const ReportData& m_data;
    QIODevice& m_out;
    TailDevice m_tail;
    QString m_subject;
    QString m_keywords;
    QString m_producer;
    QDateTime m_when;
    std::unique_ptr<QPdfWriter> m_writer;
};

// Lays the pages out as the rows arrive, holding only the rows of the page being found (the
// rows go aside to a temporary file meanwhile); once the last page is known, and with it the
// count each footer prints, reads them back and paints the pages one by one. Memory follows a
// page, not the report.
class StreamedPdf final : public RowWriter {
public:
    StreamedPdf(const ReportData& header, QIODevice& out, Progress progress)
        : m_out(out),
          m_progress(std::move(progress)),
          m_spool(header.fields.size()),
          m_groups(header),
          m_data(withoutRows(header)),
          m_pages(m_data),
          m_columns(header.fields.size()) {
        m_pages.holdFewRows();
    }

    void add(const QString* values) override {
        m_spool.write(values);
        if (m_groups.starts(values)) {
            m_groupStarts.push_back(m_data.rows.size());
        }
        m_data.rows.append(values, m_columns);
        reportProgress(m_progress, Stage::Layout, m_data.rows.size(), 0);
        // A page holds far fewer rows: the pages found are final.
        if (m_data.rows.size() - m_pages.rowsLaidOut() >= kRowsAhead) {
            while (m_pages.layOutNext(false)) {
            }
            letGo(m_pages.rowsLaidOut());
        }
    }

    void finish() override {
        while (m_pages.layOutNext(true)) {
        }
        const size_t total = m_data.rows.size();
        reportProgress(m_progress, Stage::Layout, total, total, true);
        m_data.countedGroups = m_groups.groups();
        // The rows again, from the first, for painting.
        m_spool.rewind();
        m_data.rows.clear();
        m_groupStarts.clear();
        PdfDocument document(m_data, m_out);
        {
            PagePainter painter(document.device());
            std::vector<QString> values(static_cast<size_t>(m_columns));
            const int pages = m_pages.pageCount();
            for (int page = 0; page < pages; ++page) {
                // The page's rows and the one after (a page ends where a row does not fit).
                const size_t until = page + 1 < pages ? m_pages.start(page + 1).row + 1 : total;
                while (m_data.rows.size() < until && m_spool.read(values.data())) {
                    m_data.rows.append(values.data(), m_columns);
                }
                painter.paint(m_pages, page);
                reportProgress(m_progress, Stage::Writing, static_cast<size_t>(page) + 1,
                               static_cast<size_t>(pages), (page + 1) % 20 == 0);
                if (page + 1 < pages) {
                    const PageModel::Start& next = m_pages.start(page + 1);
                    m_data.rows.discardBefore(next.row == 0 ? 0 : next.row - 1, next.group);
                }
            }
            painter.end();
            reportProgress(m_progress, Stage::Writing, static_cast<size_t>(pages),
                           static_cast<size_t>(pages), true);
        }
        document.close();
    }

private:
    static constexpr size_t kRowsAhead = 512;

    static ReportData withoutRows(const ReportData& header) {
        ReportData data;
        data.definition = header.definition;
        data.when = header.when;
        data.fields = header.fields;
        data.choice = header.choice;
        data.author = header.author;
        return data;
    }

    // Lets go of the rows before `next` (where the next page starts) but the one before it
    // (a group starts where its fields change) and the first of its group (its caption).
    void letGo(size_t next) {
        while (m_groupStarts.size() > 1 && m_groupStarts[1] <= next) {
            m_groupStarts.pop_front();
        }
        const size_t group = m_groupStarts.empty() ? 0 : m_groupStarts.front();
        m_data.rows.discardBefore(next == 0 ? 0 : next - 1, group);
    }

    QIODevice& m_out;
    Progress m_progress;
    RowSpool m_spool;
    GroupWatch m_groups;
    ReportData m_data;
    PageModel m_pages;
    const qsizetype m_columns;
    std::deque<size_t> m_groupStarts;  // first rows of the groups still held
};

}  // namespace

std::unique_ptr<RowWriter> pdfWriter(const ReportData& header, QIODevice& out,
                                     const Progress& progress) {
    return std::make_unique<StreamedPdf>(header, out, progress);
}

}  // namespace report
