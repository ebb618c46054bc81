#include "ReportName.h"
#include "SetupCorrections.h"
#include "SetupFile.h"
#include "SetupRecords.h"

#include <QtTest>

Q_DECLARE_METATYPE(BenchSetup::Identify)

class tst_SetupFile : public QObject
{
    Q_OBJECT

private slots:
    void checks_data();
    void checks();
    void recordsAndRoundTrip();
    void unitRefusals_data();
    void unitRefusals();
    void identifies_data();
    void identifies();
    void correctionTables_data();
    void correctionTables();
    void reportNames_data();
    void reportNames();
};

namespace {

const QByteArray powerSetup = R"({
  "format": 1,
  "synthesizer": {"transport": "lan", "address": "127.0.0.1"},
  "powerMeter": {"address": "127.0.0.3", "channel": "A"},
  "kind": "power", "start": 1000, "stop": 2000, "points": 11, "power": -5.5, "delay": 20
})";

const QByteArray sequenceSetup = R"({
  "format": 1,
  "synthesizer": {"transport": "hid", "address": "Synth 1"},
  "powerMeter": {"address": "10.0.0.5"},
  "analyzer": {"address": "10.0.0.6", "model": "kvd4471b"},
  "measurements": [
    {"kind": "power", "step": 12.5, "fetchValues": false},
    {"kind": "spur", "start": 10000, "stop": 10010, "points": 3, "span": 10.5, "cycle": true, "powerStep": 3}
  ]
})";

const QByteArray serverStore =
    R"("store": {"address": "postgresql://station@lab-db.example:5432/rfbench", "station": "bench-3"})";

// The power setup with a server store as the writer gave it before setups had limits and units.
const char writtenPower[] = R"({
  "format": 1,
  "synthesizer": {"transport": "lan", "address": "127.0.0.1"},
  "powerMeter": {"address": "127.0.0.3", "channel": "A"},
  "store": {"address": "postgresql://station@lab-db.example:5432/rfbench", "station": "bench-3"},
  "kind": "power",
  "grid": "points",
  "start": 1000,
  "stop": 2000,
  "points": 11,
  "step": 10,
  "power": -5.5,
  "delay": 20,
  "cycle": false,
  "powerStep": 1,
  "oneFrequency": false,
  "fetchValues": true
}
)";

// A flatness mask relative to the output power over the power setup's 1000 to 2000 MHz, and a
// spur limit over the sequence's spur measurement (10000 to 10010 MHz).
const QByteArray flatness =
    R"("limits": {"upper": [[1000, 1.5], [1500, 1], [2000, 1]], "lower": [[1000, -1], [2000, -1.25]], "relativeTo": "output", "margin": 0.25})";
const QByteArray spurLimit =
    R"("limits": {"maxSpur": [[10000, -60], [10005, -60], [10005, -65], [10010, -65]], "carrier": {"upper": [[9000, 3], [11000, 3]]}})";

// The power setup with a text put in at the end of its measurement's keys.
QByteArray powerWith(const QByteArray &text)
{
    return QByteArray(powerSetup).replace("\"delay\": 20", "\"delay\": 20, " + text);
}

// The sequence with a text put in at the end of its spur measurement.
QByteArray spurWith(const QByteArray &text)
{
    return QByteArray(sequenceSetup).replace("\"powerStep\": 3", "\"powerStep\": 3, " + text);
}

// The setup with a "store" section of the given text put in after its format.
QByteArray withStore(const QByteArray &setup, const QByteArray &section)
{
    return QByteArray(setup).replace("\"format\": 1,", "\"format\": 1,\n  " + section + ",");
}

// The setup with a "corrections" section of the given text.
QByteArray withCorrections(const QByteArray &setup, const QByteArray &section)
{
    return withStore(setup, "\"corrections\": " + section);
}

} // namespace

void tst_SetupFile::checks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("overrides");
    QTest::addColumn<QString>("error"); // empty: the setup is sound

    QTest::newRow("single power") << powerSetup << QStringList() << QString();
    QTest::newRow("sequence") << sequenceSetup << QStringList() << QString();
    QTest::newRow("override power") << powerSetup << QStringList{"power=-7", "synthesizer.address=10.1.1.1"} << QString();
    QTest::newRow("override in a sequence")
        << sequenceSetup << QStringList{"measurements[1].delay=300"} << QString();

    QTest::newRow("store on a server") << withStore(powerSetup, serverStore) << QStringList() << QString();
    QTest::newRow("store in a file, in a sequence")
        << withStore(sequenceSetup, R"("store": {"address": "results/bench 3.sqlite"})") << QStringList() << QString();
    QTest::newRow("store with a station alone") << withStore(powerSetup, R"("store": {"station": "bench-3"})")
                                                << QStringList() << QString();
    QTest::newRow("override the station") << withStore(powerSetup, serverStore) << QStringList{"store.station=bench-4"}
                                          << QString();
    QTest::newRow("override adds a store")
        << sequenceSetup << QStringList{"store.address=postgres://[::1]:5433/rfbench?sslmode=require", "store.station=b4"}
        << QString();

    QTest::newRow("flatness relative to the output") << powerWith(flatness) << QStringList() << QString();
    QTest::newRow("spur limit with a carrier") << spurWith(spurLimit) << QStringList() << QString();
    QTest::newRow("margin set on an entry") << spurWith(spurLimit) << QStringList{"measurements[1].limits.margin=0.5"}
                                            << QString();
    QTest::newRow("one frequency, one point")
        << powerWith(R"("oneFrequency": true, "limits": {"lower": [[1000, -3]]})") << QStringList() << QString();
    QTest::newRow("unit and identity")
        << withStore(powerSetup, R"("store": {"identify": false}, "unit": {"serial": "SN000123", "serialPattern": "SN[0-9]{6}", "required": true, "operator": "Kim"})")
        << QStringList() << QString();
    QTest::newRow("serial of digits set") << powerSetup << QStringList{"unit.serial=004711", "unit.operator=12"} << QString();
    QTest::newRow("report named with placeholders, in a sequence")
        << withStore(sequenceSetup, R"("report": "reports/{unit} {date} {time} {operator}@{station}.PDF")")
        << QStringList() << QString();
    QTest::newRow("report, an unknown placeholder")
        << withStore(powerSetup, R"("report": "{serial} {date}.pdf")") << QStringList()
        << "s.json: report: {serial} is not one of {unit}, {date}, {time}, {operator}, {station}";
    QTest::newRow("report, a brace left open") << powerSetup << QStringList{"report={unit {date}.pdf"}
                                               << "s.json: report: {unit {date} is not one of";
    QTest::newRow("report, a brace never closed") << powerSetup << QStringList{"report=a {unit.pdf"}
                                                  << "s.json: report: the \"{\" at character 3 is not closed";
    QTest::newRow("report, not a report's name") << powerSetup << QStringList{"report={unit}.xlsx"}
                                                 << "s.json: report: \"{unit}.xlsx\" does not end in .pdf, .html or .htm";
    QTest::newRow("report, the suffix a placeholder gives") << powerSetup << QStringList{"report=a.{unit}"}
                                                            << "s.json: report: \"a.{unit}\" does not end in";
    QTest::newRow("report, a number") << powerSetup << QStringList{"report=7"} << "s.json: report: must be a text, not a number";
    QTest::newRow("start set outside the mask") << powerWith(flatness) << QStringList{"start=900"}
        << "s.json: limits.upper: covers 1000 to 2000 MHz; 900 to 1000 MHz is not covered";
    QTest::newRow("not ascending, in an entry")
        << spurWith(spurLimit).replace("[10005, -65]", "[10004, -65]") << QStringList()
        << "s.json: measurements[1].limits.maxSpur[2]: 10004 MHz comes after 10005 MHz";
    QTest::newRow("crossed carrier masks")
        << spurWith(spurLimit).replace("[11000, 3]]", "[11000, 3]], \"lower\": [[10000, 0], [10010, 4]]") << QStringList()
        << "s.json: measurements[1].limits.carrier.lower: 4 lies above the upper limit's 3 at 10010 MHz";
    QTest::newRow("margin below 0") << powerWith(flatness) << QStringList{"limits.margin=-1"}
                                    << "s.json: limits.margin: -1 is below 0 dB";
    QTest::newRow("margin not a number") << powerWith(flatness) << QStringList{"limits.margin=wide"}
                                         << "s.json: limits.margin: must be a number, not a text";
    QTest::newRow("maxSpur on power") << powerWith(R"("limits": {"maxSpur": [[1000, -60], [2000, -60]]})") << QStringList()
                                      << "s.json: limits.maxSpur: not a limit of a power measurement";
    QTest::newRow("upper on a spur") << spurWith(R"("limits": {"upper": [[1000, -60], [2000, -60]]})") << QStringList()
                                     << "s.json: measurements[1].limits.upper: not a limit of a spur measurement";
    QTest::newRow("unknown limit") << powerWith(R"("limits": {"uper": []})") << QStringList()
                                   << "s.json: limits.uper: unknown key";
    QTest::newRow("unknown carrier key") << spurWith(R"("limits": {"carrier": {"max": []}})") << QStringList()
                                         << "s.json: measurements[1].limits.carrier.max: unknown key";
    QTest::newRow("empty mask") << powerWith(R"("limits": {"upper": []})") << QStringList() << "s.json: limits.upper: is empty";
    QTest::newRow("no mask") << powerWith(R"("limits": {"margin": 1})") << QStringList() << "s.json: limits.upper: missing";
    QTest::newRow("not a pair") << powerWith(R"("limits": {"upper": [[1000, 0], [2000, 0, 1]]})") << QStringList()
                                << "s.json: limits.upper[1]: must be [frequency MHz, level]";
    QTest::newRow("relative to what") << powerWith(flatness) << QStringList{"limits.relativeTo=dBm"}
                                      << "s.json: limits.relativeTo: \"dBm\" is not one of";
    QTest::newRow("limits outside the sequence") << sequenceSetup << QStringList{"limits.margin=1"}
                                                 << "s.json: limits: belongs in an entry of \"measurements\"";
    QTest::newRow("bad serial pattern") << powerSetup << QStringList{"unit.serialPattern=SN("}
                                        << "s.json: unit.serialPattern: \"SN(\" is not a valid regular expression";
    QTest::newRow("unknown unit key") << powerSetup << QStringList{"unit.serail=1"} << "s.json: unit.serail: unknown key";
    QTest::newRow("required not a truth") << powerSetup << QStringList{"unit.required=yes"}
                                          << "s.json: unit.required: must be true or false, not a text";
    QTest::newRow("identify not a truth") << powerSetup << QStringList{"store.identify=1"}
                                          << "s.json: store.identify: must be true or false, not a number";

    QTest::newRow("not JSON") << QByteArray("{\"format\": 1,") << QStringList() << "s.json: not a JSON text";
    QTest::newRow("no format") << QByteArray("{}") << QStringList() << "s.json: format: missing";
    QTest::newRow("newer format") << QByteArray(R"({"format": 2})") << QStringList()
                                  << "s.json: format: 2 is newer than this program reads (1)";
    QTest::newRow("unknown key") << QByteArray(powerSetup).replace("\"delay\"", "\"dealy\"") << QStringList()
                                 << "s.json: dealy: unknown key";
    QTest::newRow("a key twice") << QByteArray(powerSetup).replace("\"delay\": 20", "\"delay\": 20, \"delay\": 30")
                                 << QStringList() << "s.json: \"delay\": given twice in one object";
    QTest::newRow("an empty key twice") << QByteArray(powerSetup).replace("\"delay\": 20", "\"\": 1, \"\": {}")
                                        << QStringList() << "s.json: \"\": given twice in one object";
    QTest::newRow("a key twice, once spelled with escapes")
        << QByteArray(powerSetup).replace("\"delay\": 20", "\"delay\": 20, \"d\\u0065lay\": 30") << QStringList()
        << "s.json: \"delay\": given twice in one object";
    QTest::newRow("unknown instrument key") << QByteArray(powerSetup).replace("\"channel\"", "\"chanel\"")
                                            << QStringList() << "s.json: powerMeter.chanel: unknown key";
    QTest::newRow("wrong type") << QByteArray(powerSetup).replace("\"points\": 11", "\"points\": \"11\"")
                                << QStringList() << "s.json: points: must be a number, not a text";
    QTest::newRow("out of range") << powerSetup << QStringList{"delay=5001"}
                                  << "s.json: delay: 5001 is out of range (0 to 5000 ms)";
    QTest::newRow("too many decimals") << powerSetup << QStringList{"power=-5.25"}
                                       << "s.json: power: -5.25 has more than 1 decimal";
    QTest::newRow("not whole") << powerSetup << QStringList{"points=10.5"} << "s.json: points: 10.5 must be a whole number";
    QTest::newRow("not whole, large") << powerSetup << QStringList{"points=299999.9"}
                                      << "s.json: points: 299999.9 must be a whole number";
    QTest::newRow("too many decimals, large") << powerSetup << QStringList{"start=20000.1234567"}
                                              << "s.json: start: 20000.1234567 has more than 6 decimals";
    QTest::newRow("spur field in a power run") << powerSetup << QStringList{"span=10"}
                                               << "s.json: span: not a field of a power measurement";
    QTest::newRow("bad transport") << powerSetup << QStringList{"synthesizer.transport=usb"}
                                   << "s.json: synthesizer.transport: \"usb\" is not one of";
    QTest::newRow("bad sequence entry")
        << QByteArray(sequenceSetup).replace("\"kind\": \"spur\"", "\"kind\": \"spurs\"") << QStringList()
        << "s.json: measurements[1].kind: \"spurs\" is not one of";
    QTest::newRow("entry field out of range") << sequenceSetup << QStringList{"measurements[1].displayLine=101"}
                                              << "s.json: measurements[1].displayLine: 101 is out of range";
    QTest::newRow("entry past the end") << sequenceSetup << QStringList{"measurements[2].delay=3"}
                                        << "s.json: --set measurements[2].delay=3: the setup's \"measurements\" has 2 entries";
    QTest::newRow("field outside the sequence") << sequenceSetup << QStringList{"power=3"}
                                                << "s.json: power: belongs in an entry of \"measurements\"";
    QTest::newRow("empty address") << powerSetup << QStringList{"powerMeter.address=\"\""}
                                   << "s.json: powerMeter.address: is empty";
    QTest::newRow("password in the store address")
        << withStore(powerSetup, R"("store": {"address": "postgresql://station:s3cret@lab-db.example/rfbench"})")
        << QStringList()
        << "s.json: store.address: postgresql://station@lab-db.example/rfbench: a password is not kept in the address";
    QTest::newRow("password set in the store address")
        << withStore(powerSetup, serverStore) << QStringList{"store.address=postgresql://lab-db/rfbench?password=s3cret"}
        << "s.json: store.address: postgresql://lab-db/rfbench: a password is not kept in the address";
    QTest::newRow("bad port in the store address") << powerSetup << QStringList{"store.address=postgresql://h:65536/db"}
                                                   << "s.json: store.address: postgresql://h:65536/db: the port must be";
    QTest::newRow("store address without a database") << powerSetup << QStringList{"store.address=postgres://lab-db"}
                                                      << "s.json: store.address: postgres://lab-db: the address names no database";
    QTest::newRow("unknown key in store") << withStore(powerSetup, R"("store": {"adress": "x.sqlite"})") << QStringList()
                                          << "s.json: store.adress: unknown key";
    QTest::newRow("store station not a text") << withStore(powerSetup, R"("store": {"station": 3})") << QStringList()
                                              << "s.json: store.station: must be a text, not a number";
    QTest::newRow("store not an object") << withStore(powerSetup, R"("store": "x.sqlite")") << QStringList()
                                         << "s.json: store: must be an object, not a text";
    QTest::newRow("empty store station") << withStore(powerSetup, serverStore) << QStringList{"store.station=\" \""}
                                         << "s.json: store.station: is empty";
    QTest::newRow("malformed override") << powerSetup << QStringList{"power"} << "s.json: --set power: not key=value";

    QTest::newRow("corrections, every form")
        << withCorrections(powerSetup, R"({"powerMeter": {"A": "cables/cable-A.csv", "B": [[100, 0.5], [26500, 4.25]]},
            "analyzer": {"file": "/lab/analyzer.csv", "interpolation": "log", "beyond": "hold"}, "enforceDue": true})")
        << QStringList() << QString();
    QTest::newRow("corrections, points held") << withCorrections(sequenceSetup, R"({"analyzer": {"points": [[10, 1]], "beyond": "hold"}})")
                                              << QStringList() << QString();
    QTest::newRow("corrections, a file set") << powerSetup << QStringList{"corrections.powerMeter.A=pad.csv"} << QString();
    const auto corrections = [](const QByteArray &section) { return withCorrections(powerSetup, section); };
    QTest::newRow("corrections, a third channel") << corrections(R"({"powerMeter": {"C": "x.csv"}})") << QStringList()
                                                  << "s.json: corrections.powerMeter.C: unknown key";
    QTest::newRow("corrections, a number") << corrections(R"({"analyzer": 3})") << QStringList()
        << "s.json: corrections.analyzer: must be a file name, a list of [frequency MHz, loss dB] or an object, not a number";
    QTest::newRow("corrections, inline, not ascending") << corrections(R"({"powerMeter": {"A": [[1000, 1], [100, 1]]}})")
        << QStringList() << "s.json: corrections.powerMeter.A[1]: frequency 100 is not above 1000 at [0]";
    QTest::newRow("corrections, inline, 0 MHz over log") << corrections(R"({"analyzer": {"points": [[0, 1], [10, 2]], "interpolation": "log"}})")
        << QStringList() << "s.json: corrections.analyzer.points[0]: frequency 0 MHz: log interpolation needs";
    QTest::newRow("corrections, inline, not a pair") << corrections(R"({"powerMeter": {"B": [[1000, 1], [2000, "1"]]}})")
        << QStringList() << "s.json: corrections.powerMeter.B[1]: must be [frequency MHz, loss dB]";
    QTest::newRow("corrections, inline, empty") << corrections(R"({"analyzer": []})") << QStringList()
                                                << "s.json: corrections.analyzer: no point (a table needs at least one)";
    QTest::newRow("corrections, file and points") << corrections(R"({"analyzer": {"file": "a.csv", "points": [[1, 1]]}})")
        << QStringList() << "s.json: corrections.analyzer: gives \"file\" and \"points\"";
    QTest::newRow("corrections, neither") << corrections(R"({"analyzer": {"beyond": "hold"}})") << QStringList()
                                          << "s.json: corrections.analyzer: needs \"file\" or \"points\"";
    QTest::newRow("corrections, cubic") << corrections(R"({"analyzer": {"file": "a.csv", "interpolation": "cubic"}})")
        << QStringList() << "s.json: corrections.analyzer.interpolation: \"cubic\" is not one of \"linear\", \"log\"";
    QTest::newRow("corrections, enforceDue a text") << corrections(R"({"enforceDue": "yes"})") << QStringList()
                                                    << "s.json: corrections.enforceDue: must be true or false, not a text";

    // Every number at each end of its range is taken; the least step past either end is refused.
    const struct { const char *key; double low, high, least; const char *range; } bounds[] = {
        {"start", 0, 30001, 1e-6, "0 to 30001 MHz"}, {"stop", 0, 30001, 1e-6, "0 to 30001 MHz"},
        {"points", 0, 300000, 1, "0 to 300000 points"}, {"step", 0, 22000, 1e-9, "0 to 22000 MHz"},
        {"power", -120, 30, 0.1, "-120 to 30 dBm"}, {"delay", 0, 5000, 1, "0 to 5000 ms"},
        {"powerStep", 1, 99, 1, "1 to 99 dB"}, {"measurements[1].span", 0, 1000, 0.1, "0 to 1000 MHz"},
        {"measurements[1].displayLine", 0, 100, 0.1, "0 to 100 dB"}};
    for (const auto &bound : bounds)
        for (const double value : {bound.low, bound.high, bound.low - bound.least, bound.high + bound.least}) {
            const QString set = QLatin1String(bound.key) + QLatin1Char('=') + QString::number(value, 'g', 15);
            QTest::newRow(qPrintable(set)) << (bound.key[0] == 'm' ? sequenceSetup : powerSetup) << QStringList{set}
                << (value >= bound.low && value <= bound.high ? QString() : QStringLiteral("s.json: %1 is out of range (%2)")
                                                                    .arg(QString(set).replace('=', ": "), bound.range));
        }
}

void tst_SetupFile::checks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, overrides);
    QFETCH(QString, error);
    const SetupFile::Result result = SetupFile::read(bytes, QStringLiteral("s.json"), overrides);
    if (!error.isEmpty()) {
        QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
        return;
    }
    QVERIFY2(result.ok(), qPrintable(result.error));
    // What is written reads back to the same setup, byte for byte when written again.
    const QByteArray written = SetupFile::write(result.setup);
    const SetupFile::Result again = SetupFile::read(written, QStringLiteral("w.json"));
    QVERIFY2(again.ok(), qPrintable(again.error + "\n" + written));
    QCOMPARE(SetupFile::write(again.setup), written);
    QCOMPARE(again.setup.hasStore, result.setup.hasStore);
    QCOMPARE(again.setup.storeAddress, result.setup.storeAddress);
    QCOMPARE(again.setup.station, result.setup.station);
    QCOMPARE(again.setup.measurements.size(), result.setup.measurements.size());
    for (int i = 0; i < result.setup.measurements.size(); ++i)
        QVERIFY(again.setup.measurements.at(i).limits == result.setup.measurements.at(i).limits);
    QVERIFY(again.setup.identify == result.setup.identify);
    QCOMPARE(QStringList({again.setup.unitSerial, again.setup.serialPattern, again.setup.operatorName}),
             QStringList({result.setup.unitSerial, result.setup.serialPattern, result.setup.operatorName}));
    QCOMPARE(again.setup.serialRequired, result.setup.serialRequired);
    QCOMPARE(again.setup.reportName, result.setup.reportName);
    QVERIFY(again.setup.corrections == result.setup.corrections);
    for (const QString &assignment : overrides)
        QVERIFY2(written.contains(assignment.section('=', 1).toUtf8()), written.constData());
}

void tst_SetupFile::recordsAndRoundTrip()
{
    const SetupFile::Result power = SetupFile::read(powerSetup, QStringLiteral("p.json"));
    QVERIFY(power.ok());
    const ValueFormMeasurePower p = SetupRecords::powerRecord(power.setup, power.setup.measurements.at(0));
    QCOMPARE(p.freqStart, 1000.0);
    QCOMPARE(p.pointsCount, quint64(11));
    QCOMPARE(p.power, -5.5);
    QVERIFY(p.pointsMode && p.channelA && p.fetchValues && !p.cycle);
    QCOMPARE(p.freqStep, 10.0); // the window's default where the setup says nothing
    QCOMPARE(p.ipPowerMeter, QStringLiteral("127.0.0.3"));

    const SetupFile::Result sequence = SetupFile::read(sequenceSetup, QStringLiteral("s.json"));
    QVERIFY(sequence.ok());
    QCOMPARE(sequence.setup.measurements.size(), 2);
    const ValueFormMeasurePower first = SetupRecords::powerRecord(sequence.setup, sequence.setup.measurements.at(0));
    QVERIFY(!first.pointsMode); // a step alone divides by step
    QVERIFY(!first.channelA && !first.fetchValues);
    const ValueForm spur = SetupRecords::spurRecord(sequence.setup, sequence.setup.measurements.at(1));
    QVERIFY(spur.pointsMode && !spur.rohdeSchwarz && spur.cycle);
    QCOMPARE(spur.delay, 1700);
    QCOMPARE(spur.span, 10.5);
    QCOMPARE(SetupFile::runnable(sequence.setup), QString());
    BenchSetup withoutAnalyzer = sequence.setup;
    withoutAnalyzer.hasAnalyzer = false;
    QCOMPARE(SetupFile::runnable(withoutAnalyzer), QStringLiteral("analyzer: missing; measurements[1] (spur) needs it"));
    // A range too narrow for the points asked keeps a measurement that runs from running, and
    // only such a one; one frequency alone has no range.
    BenchSetup narrow = sequence.setup;
    narrow.measurements[1].stop = 10000.5;
    QVERIFY(SetupFile::runnable(narrow).startsWith("measurements[1].points: 10000 to 10000.5 MHz is too narrow for 3"));
    narrow.measurements[1].run = false;
    narrow.measurements[0] = power.setup.measurements[0];
    narrow.measurements[0].stop = narrow.measurements[0].start;
    narrow.measurements[0].oneFrequency = true;
    QCOMPARE(SetupFile::runnable(narrow), QString());

    // A run of one measurement of a sequence is recorded without its store: a setup taken from the
    // record to another bench must not send that bench's runs under this one's name.
    const SetupFile::Result stored = SetupFile::read(withStore(sequenceSetup, serverStore), QStringLiteral("s.json"),
                                                     {QStringLiteral("store.station=bench-4"), QStringLiteral("report={unit}.pdf")});
    QVERIFY2(stored.ok(), qPrintable(stored.error));
    QVERIFY(stored.setup.hasStore);
    QCOMPARE(stored.setup.storeAddress, QStringLiteral("postgresql://station@lab-db.example:5432/rfbench"));
    QCOMPARE(stored.setup.station, QStringLiteral("bench-4"));
    const SetupFile::Result recorded = SetupFile::read(SetupFile::write(SetupFile::only(stored.setup, 1)), QStringLiteral("r.json"));
    QVERIFY2(recorded.ok(), qPrintable(recorded.error));
    QVERIFY(!recorded.setup.hasStore);
    QCOMPARE(recorded.setup.station, QString());
    QCOMPARE(recorded.setup.reportName, QString());
    QCOMPARE(recorded.setup.measurements.size(), 1);
    QVERIFY(!SetupFile::read(powerSetup, QStringLiteral("p.json")).setup.hasStore);

    // A setup without limits or a unit is written as before there were any.
    QCOMPARE(SetupFile::write(SetupFile::read(withStore(powerSetup, serverStore), "p.json").setup), QByteArray(writtenPower));

    // The record keeps the serial's rules and the limits, not the serial: another unit may be measured with it.
    const SetupFile::Result unit = SetupFile::read(powerWith(flatness), QStringLiteral("u.json"),
                                                   {QStringLiteral("unit.serial=SN1"), QStringLiteral("unit.required=true")});
    QVERIFY2(unit.ok(), qPrintable(unit.error));
    const BenchSetup record = SetupFile::only(unit.setup, 0);
    QVERIFY(record.unitSerial.isEmpty() && record.serialRequired);
    QVERIFY(record.measurements.at(0).limits == unit.setup.measurements.at(0).limits);
    QCOMPARE(record.measurements.at(0).limits.upper.at(1).level, 1.0);
}

void tst_SetupFile::unitRefusals_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("required");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("no rules") << "" << false << "" << "";
    QTest::newRow("any serial") << "" << false << "anything" << "";
    QTest::newRow("required and given") << "" << true << "7" << "";
    QTest::newRow("required, missing") << "" << true << "" << "unit.serial: a serial number is required by this setup";
    QTest::newRow("matches") << "^SN[0-9]{6}$" << true << "SN004711" << "";
    QTest::newRow("does not match") << "^SN[0-9]{6}$" << false << "AB12"
                                    << "unit.serial: \"AB12\" does not match the pattern ^SN[0-9]{6}$";
    QTest::newRow("holds a match, unanchored") << "SN[0-9]{6}" << false << "XSN004711"
                                               << "unit.serial: \"XSN004711\" does not match the pattern SN[0-9]{6}";
    QTest::newRow("pattern, none given, not required") << "SN[0-9]{6}" << false << "" << "";
    QTest::newRow("a scanner's carriage return") << "" << false << "SN1\r" << "unit.serial: holds a control character";
}

void tst_SetupFile::unitRefusals()
{
    QFETCH(QString, pattern);
    QFETCH(bool, required);
    QFETCH(QString, serial);
    QFETCH(QString, refusal);
    BenchSetup setup;
    setup.serialPattern = pattern;
    setup.serialRequired = required;
    setup.unitSerial = serial;
    QCOMPARE(SetupFile::unitRefusal(setup), refusal);
}

void tst_SetupFile::correctionTables_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<QStringList>("overrides");
    QTest::addColumn<QByteArray>("table"); // the file cables/cable.csv beside the setup
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("warnings");

    const QByteArray cableA = withCorrections(powerSetup, R"({"powerMeter": {"A": "cables/cable.csv"}})");
    const QByteArray head = "frequency_mhz,loss_db\n";
    const QByteArray wide = head + "100,0.5\n18000,6\n";
    const QByteArray narrow = head + "100,0.5\n1500,1\n";
    const QString hint = QStringLiteral(" (\"beyond\": \"hold\" holds the end value)");
    QTest::newRow("inside the table") << cableA << QStringList() << wide << "" << QStringList();
    QTest::newRow("beyond the table") << cableA << QStringList() << narrow
        << "corrections.powerMeter.A: cables/cable.csv covers 100 to 1500 MHz; 1500 to 2000 MHz of the measurement is not covered" + hint
        << QStringList();
    QTest::newRow("held beyond the table")
        << withCorrections(powerSetup, R"({"powerMeter": {"A": {"file": "cables/cable.csv", "beyond": "hold"}}})")
        << QStringList() << narrow << "" << QStringList();
    QTest::newRow("inline, beyond") << withCorrections(powerSetup, R"({"powerMeter": {"A": [[1000, 1], [1999, 1]]}})")
        << QStringList() << QByteArray()
        << "corrections.powerMeter.A: inline covers 1000 to 1999 MHz; 1999 to 2000 MHz of the measurement is not covered" + hint
        << QStringList();
    QTest::newRow("one frequency on a one-point table") << cableA << QStringList{"oneFrequency=true"} << head + "1000,1\n"
                                                        << "" << QStringList();
    QTest::newRow("a sweep on a one-point table") << cableA << QStringList() << head + "1000,1\n"
        << "corrections.powerMeter.A: cables/cable.csv covers 1000 MHz alone" << QStringList();
    QTest::newRow("not a table") << cableA << QStringList() << head + "100,0.5\n100,0.7\n"
        << "corrections.powerMeter.A: cables/cable.csv:3: frequency 100 is not above 100 on line 2" << QStringList();
    QTest::newRow("no such file") << withCorrections(powerSetup, R"({"powerMeter": {"A": "cables/none.csv"}})") << QStringList()
        << wide << "corrections.powerMeter.A: cables/none.csv: cannot be read" << QStringList();
    QTest::newRow("larger than a table") << cableA << QStringList() << wide + QByteArray(1 << 20, '#')
        << "corrections.powerMeter.A: cables/cable.csv: larger than 1 MiB" << QStringList();
    QTest::newRow("the other channel's table") << withCorrections(powerSetup, R"({"powerMeter": {"B": "cables/cable.csv"}})")
        << QStringList() << wide
        << "corrections.powerMeter.A: missing; the power meter reads channel A and corrections.powerMeter.B is given" << QStringList();
    QTest::newRow("no channel chosen") << withCorrections(powerSetup, R"({"powerMeter": {"A": "cables/cable.csv"}})")
        << QStringList{"powerMeter.channel=null"} << wide
        << "corrections.powerMeter.B: missing; the power meter reads channel B (none chosen)" << QStringList();
    // The sequence's spur measurement: carriers 10000 to 10010 MHz, levels 5.25 MHz to either side.
    const QByteArray analyzer = withCorrections(sequenceSetup, R"({"analyzer": "cables/cable.csv"})");
    QTest::newRow("the span's edges") << analyzer << QStringList() << head + "9994.75,1\n10015.25,2\n" << "" << QStringList();
    QTest::newRow("a carrier's span beyond") << analyzer << QStringList() << head + "9995,1\n10020,2\n"
        << "corrections.analyzer: cables/cable.csv covers 9995 to 10020 MHz; 9994.75 to 9995 MHz of measurements[1] is not covered"
        << QStringList();
    QTest::newRow("a spur measurement not run") << analyzer << QStringList{"measurements[1].run=false"}
                                                << head + "9995,1\n10020,2\n" << "" << QStringList();
    const QByteArray late = "# valid until 2026-11-01\n" + wide;
    QTest::newRow("past due") << cableA << QStringList() << late << ""
                              << QStringList{"the correction table cables/cable.csv was due for calibration on 2026-11-01"};
    QTest::newRow("past due, enforced") << cableA << QStringList{"corrections.enforceDue=true"} << late
        << "corrections.powerMeter.A: the correction table cables/cable.csv was due for calibration on 2026-11-01 "
           "(\"enforceDue\": true refuses it)" << QStringList();
    QTest::newRow("past due on a path not measured")
        << withCorrections(powerSetup, R"({"powerMeter": {"A": [[100, 1], [2000, 1]]}, "analyzer": "cables/cable.csv", "enforceDue": true})")
        << QStringList() << late << "" << QStringList();
}

void tst_SetupFile::correctionTables()
{
    QFETCH(QByteArray, setup);
    QFETCH(QStringList, overrides);
    QFETCH(QByteArray, table);
    QFETCH(QString, error);
    QFETCH(QStringList, warnings);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("cables")));
    QFile file(folder.filePath(QStringLiteral("cables/cable.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(table) == table.size());
    file.close();
    const SetupFile::Result read = SetupFile::read(setup, QStringLiteral("s.json"), overrides);
    QVERIFY2(read.ok(), qPrintable(read.error));

    const SetupCorrections::Loaded loaded = SetupCorrections::load(read.setup, folder.path(), QDate(2026, 12, 1));
    QVERIFY2(error.isEmpty() ? loaded.ok() : loaded.error.startsWith(error), qPrintable(loaded.error));
    QCOMPARE(loaded.warnings, warnings);
    if (!loaded.ok())
        return;
    // Each table is on record as read, under its path.
    for (const Corrections::Path path : {Corrections::Path::MeterA, Corrections::Path::MeterB, Corrections::Path::Analyzer}) {
        const CorrectionSource &source = read.setup.corrections.source(path);
        const Corrections::CorrectionTable *got = loaded.table(path);
        QCOMPARE(got != nullptr, source.isSet());
        if (got && !source.file.isEmpty()) {
            QCOMPARE(got->source, source.file);
            QCOMPARE(got->text, table);
        }
    }
}

void tst_SetupFile::reportNames_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("place"); // of the names tried, from 1
    QTest::addColumn<QString>("name");

    QTest::newRow("every placeholder") << "{unit} {date} {time} {operator} {station}.pdf" << "SN1" << 1
                                       << "SN1 2026-03-02 07-05-09 Kim bench-3.pdf";
    QTest::newRow("no unit") << "{unit}.pdf" << "" << 1 << "no unit.pdf";
    QTest::newRow("a serial with a slash stays in its folder") << "reports/{unit}.pdf" << "SN/../1" << 1
                                                               << "reports/SN_.._1.pdf";
    QTest::newRow("every character a file name cannot hold") << "{unit}.pdf" << "a\\b:c*d?e\"f<g>h|i\tj\x7fk" << 1
                                                             << "a_b_c_d_e_f_g_h_i_j_k.pdf";
    QTest::newRow("a serial of dots names no folder") << "{unit}/r.pdf" << ".." << 1 << "__/r.pdf";
    QTest::newRow("the second name") << "r/{unit} {date}.pdf" << "SN1" << 2 << "r/SN1 2026-03-02 (2).pdf";
    QTest::newRow("dots in the folder and the serial") << "/data/v1.2/{unit}.htm" << "SN 1.5" << 3
                                                       << "/data/v1.2/SN 1.5 (3).htm";
    QTest::newRow("a name of its suffix alone") << ".pdf" << "" << 2 << " (2).pdf";
}

// A name taken from the run's values never leaves the data folder, never loses its suffix,
// and the names tried after it keep both.
void tst_SetupFile::reportNames()
{
    QFETCH(QString, pattern);
    QFETCH(QString, unit);
    QFETCH(int, place);
    QFETCH(QString, name);
    QCOMPARE(ReportName::refusal(pattern), QString());
    ReportName::Values values;
    values.unit = unit;
    values.started = QDateTime(QDate(2026, 3, 2), QTime(7, 5, 9));
    values.operatorName = QStringLiteral("Kim");
    values.station = QStringLiteral("bench-3");
    QCOMPARE(ReportName::numbered(ReportName::expand(pattern, values), place), name);
}

QTEST_APPLESS_MAIN(tst_SetupFile)
void tst_SetupFile::identifies_data()
{
    QTest::addColumn<BenchSetup::Identify>("identify");
    // Per measurement: 'L' with limits, 'l' with limits but not run, '-' without.
    QTest::addColumn<QString>("measurements");
    QTest::addColumn<bool>("expected");
    using I = BenchSetup::Identify;
    QTest::newRow("unset, no measurement") << I::Unset << "" << false;
    QTest::newRow("unset, no limits") << I::Unset << "--" << false;
    QTest::newRow("unset, limits on the second") << I::Unset << "-L" << true;
    QTest::newRow("unset, limits on one kept but not run") << I::Unset << "l-" << true;
    QTest::newRow("on, no limits") << I::On << "-" << true;
    QTest::newRow("off, limits") << I::Off << "LL" << false;
}

void tst_SetupFile::identifies()
{
    QFETCH(BenchSetup::Identify, identify);
    QFETCH(QString, measurements);
    BenchSetup setup;
    setup.identify = identify;
    for (const QChar kind : measurements) {
        setup.measurements << MeasurementSetup::defaults(MeasurementSetup::Kind::Power);
        setup.measurements.last().limits.present = kind != QLatin1Char('-');
        setup.measurements.last().run = kind != QLatin1Char('l');
    }
    QTEST(SetupRecords::identifies(setup), "expected");
}

#include "tst_SetupFile.moc"
