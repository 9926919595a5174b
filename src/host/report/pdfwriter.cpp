#include "host/report/pdfwriter.h"

#include "host/data/errors.h"
#include "host/report/reporttext.h"

#include <QIODevice>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTimeZone>

namespace report {

namespace {

// Passes what the PDF writer writes on to the file, counting it and keeping its end: the end
// names the objects an update of the document's properties must point to.
class TailDevice final : public QIODevice {
public:
    explicit TailDevice(QIODevice& out) : m_out(out) { open(QIODevice::WriteOnly); }

    qint64 written() const { return m_written; }
    const QByteArray& tail() const { return m_tail; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        if (m_out.write(data, size) != size) {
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
               "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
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

}  // namespace

void writePdf(const ReportData& data, const PageModel& pages, QIODevice& out,
              const Progress& progress) {
    const QString title = data.definition->title;
    const QString subject = subjectText(data);
    const QString keywords = keywordsText(data);
    const QString producer = QStringLiteral("PLA90100 (Qt %1)").arg(QLatin1String(qVersion()));
    const QDateTime when = data.when.isValid() ? data.when : QDateTime::currentDateTime();

    TailDevice tail(out);
    {
        QPdfWriter writer(&tail);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("PLA90100"));
        writer.setResolution(300);
        if (data.definition->pdfArchive) {
            writer.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
            writer.setDocumentXmpMetadata(
                xmpMetadata(title, data.author, subject, keywords, producer, when));
        }
        paintPages(pages, writer, progress);
    }

    // Qt's writer sets no author, subject or keywords: an update at the end of the file (the
    // standard way to amend a PDF) gives the document a complete information dictionary.
    const QByteArray end = tail.tail();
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
    const qint64 infoAt = tail.written() + 1;
    update += "\n" + QByteArray::number(size) + " 0 obj\n<<\n/Title " + pdfText(title) +
              "\n/Author " + pdfText(data.author) + "\n/Subject " + pdfText(subject) +
              "\n/Keywords " + pdfText(keywords) + "\n/Creator " +
              pdfText(QStringLiteral("PLA90100")) + "\n/Producer " + pdfText(producer) +
              "\n/CreationDate " + pdfDate(when) + "\n>>\nendobj\n";
    const qint64 xrefAt = tail.written() + update.size();
    update += "xref\n" + QByteArray::number(size) + " 1\n" +
              QByteArray::number(infoAt).rightJustified(10, '0') + " 00000 n \n";
    update += "trailer\n<<\n/Size " + QByteArray::number(size + 1) + "\n/Root " + root +
              "\n/Info " + QByteArray::number(size) + " 0 R\n/Prev " + previous + "\n";
    if (!id.isEmpty()) {
        update += "/ID " + id + "\n";
    }
    update += ">>\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    if (out.write(update) != update.size()) {
        throw HostError(out.errorString());
    }
}

}  // namespace report
