// The country drop-down beside the country-code field, and the three "X"
// buttons that empty the search fields. GUI thread only.

#include "mainwindow/form1.h"

#include "settings/globals.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>

void TForm1::LoadCountriesFromFile(const QString &fileName)
{
    // Typing into the box opens the matching part of the list at once; the
    // list grows to the widest name.
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(16);
    ComboBox1->setFont(f);
    ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    ComboBox1->blockSignals(true);
    ComboBox1->clear();
    FCountries = readCountryFile(fileName, logFn());
    for (const TCountry &c : FCountries)
        ComboBox1->addItem(c.Name, c.Code);
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->blockSignals(false);
    if (FCountries.isEmpty())
        Log(QStringLiteral("Country list %1 has no entries.").arg(fileName));

    if (QCompleter *c = ComboBox1->completer()) {
        c->setCompletionMode(QCompleter::PopupCompletion);
        c->setCaseSensitivity(Qt::CaseInsensitive);
        c->setFilterMode(Qt::MatchStartsWith);
    }
    ComboBox1->view()->setMinimumWidth(ComboBox1->view()->sizeHintForColumn(0) + 24);
}

void TForm1::ComboBox1Select()
{
    const int index = ComboBox1->currentIndex();
    if (index < 0 || index >= FCountries.size()) {
        // A remembered index from another list, or none selected: search all
        // countries rather than fail, and keep the remembered value.
        ed_Country->clear();
        Log(QStringLiteral("Country index %1 is outside the country list (%2 entries).")
                .arg(index)
                .arg(FCountries.size()));
        return;
    }
    ed_Country->setText(FCountries[index].Code);
    writeIniFileInt(m_paths.iniPath, section1, QStringLiteral("ctrycode"), index);
}

void TForm1::SpeedButton1Click()
{
    ed_Country->clear();
    ComboBox1->setEditText(QString());
}

void TForm1::SpeedButton2Click()
{
    ed_genre->clear();
}

void TForm1::SpeedButton3Click()
{
    ed_Sendername->clear();
}
