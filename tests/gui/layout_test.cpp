/*
 * Checks a newly opened window against a fixed description of its form. The layout table serves
 * the first two tests: one compares names in creation order, the other finds each row's widget by
 * name and compares its class, geometry, caption and label settings. The other two tests need no
 * table: one resizes the window and expects two labels to keep their geometry, the other reads the
 * slots from the meta-object and expects no warning from binding them by name. Each test opens its
 * own window through the fixture, so none depends on another.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>

#include "window_fixture.h"

namespace {

// Powers of two, so that a row can combine them with |: box | unscaled | selectable is 1 + 16 + 8
// = 25. The bits are read for labels only, and rows of other types carry plain.
enum Property { plain = 0, box = 1, hline = 2, scaled = 4, selectable = 8, unscaled = 16 };

// One expected widget. The name is both the lookup key and the entry in the creation order, so it
// must be unique among the window's direct children. The position is relative to the window, their
// parent.
struct WidgetRow {
    const char* name;
    const char* type;
    int x, y, w, h;
    const char* text;  // nullptr: the widget has no caption
    int properties;
};

// The window's widgets in creation order.
const WidgetRow layout[] = {
    {"pushButton_searchFolder", "QPushButton", 40, 5, 180, 30, "Search Folder", plain},
    {"pushButton_searchFile", "QPushButton", 240, 5, 180, 30, "Search File", plain},
    {"pushButton_loadFile", "QPushButton", 440, 5, 180, 30, "Load File", plain},
    {"pushButton_processFile", "QPushButton", 640, 5, 180, 30, "Process File", plain},
    {"label_workingFolder", "QLabel", 40, 60, 100, 20, "Working folder :", plain},
    {"label_workingFile", "QLabel", 40, 90, 100, 20, "Working file :", plain},
    {"lineEdit_workingFolder", "QLineEdit", 160, 60, 460, 20, nullptr, plain},
    {"comboBox_workingFile", "QComboBox", 160, 90, 460, 20, nullptr, plain},
    {"pushButton_exit", "QPushButton", 1520, 5, 60, 30, "Exit", plain},
    {"label_nbFiles_1", "QLabel", 640, 60, 100, 20, "Number of files :", plain},
    {"label_nbFiles_2", "QLabel", 760, 60, 60, 20, "0", plain},
    {"label_screen", "QLabel", 840, 40, 740, 640, "", box},
    {"label_1D_graph", "QLabel", 40, 280, 710, 400, "", box},
    {"label_results_1", "QLabel", 40, 190, 110, 20, "Fitted values (1) :", scaled},
    {"label_results_2", "QLabel", 160, 190, 460, 20, "", box | unscaled | selectable},
    {"checkBox_autoload", "QCheckBox", 640, 90, 80, 20, "Autoload", plain},
    {"pushButton_previous", "QPushButton", 640, 120, 80, 20, "Previous File", plain},
    {"pushButton_next", "QPushButton", 740, 120, 80, 20, "Next File", plain},
    {"checkBox_autoprocess", "QCheckBox", 730, 90, 100, 20, "Autoprocess", plain},
    {"label_loadedFile_1", "QLabel", 40, 120, 100, 20, "Loaded file :", plain},
    {"label_loadedFile_2", "QLabel", 160, 120, 460, 20, "", box},
    {"label_errors_1", "QLabel", 40, 250, 110, 20, "Uncertainty (2) :", scaled},
    {"label_errors_2", "QLabel", 160, 250, 460, 20, "", box | unscaled | selectable},
    {"pushButton_processFolder", "QPushButton", 840, 5, 180, 30, "Process Folder", plain},
    {"progressBar_processFolder", "QProgressBar", 1040, 5, 180, 30, nullptr, plain},
    {"label_line1", "QLabel", 40, 40, 780, 1, "", hline},
    {"label_param_1", "QLabel", 40, 160, 100, 20, "Parameters : ", scaled},
    {"label_param_2", "QLabel", 160, 160, 460, 20, "", box | unscaled | selectable},
    {"label_resultsNlopt_1", "QLabel", 40, 220, 110, 20, "Fitted values (2) :", scaled},
    {"label_resultsNlopt_2", "QLabel", 160, 220, 460, 20, "", box | unscaled | selectable},
    {"label_chi2_1", "QLabel", 640, 160, 100, 20, "Chi\xC2\xB2 values :", plain},
    {"label_chi2_2", "QLabel", 720, 190, 100, 20, "", box | selectable},
    {"label_chi2_3", "QLabel", 720, 220, 100, 20, "", box | selectable},
    {"pushButton_saveGraphics", "QPushButton", 1240, 5, 180, 30, "Save Graphics", plain},
};

}  // namespace

using LayoutTest = WindowTest;

// QObject keeps children in the order they were added, but raising or lowering a widget moves it
// in that list, so this also fails if the window restacks its widgets.
TEST_F(LayoutTest, WindowHasItsSizeTitleAndTheWidgetsInCreationOrder)
{
    RUMO& w = openWindow();
    EXPECT_EQ(w.objectName(), "RUMO");
    EXPECT_EQ(w.size(), QSize(1600, 720));
    EXPECT_EQ(w.windowTitle(), "RUMO");

    // Children that are not widgets are passed over, as they have no place in the table.
    QStringList children;
    for (QObject* child : w.children())
        if (child->isWidgetType())
            children << child->objectName();
    QStringList expected;
    for (const WidgetRow& row : layout)
        expected << row.name;
    // Counted before the later widgets are appended, so a row lost from the table is reported here
    // as such. The 16 names below bring the whole list to 50.
    EXPECT_EQ(expected.size(), 34);
    // The azimuthal view's and the beam centre's check boxes come after the form's widgets,
    // then the map viewer's row, the series view's, the model selector's and the verdict.
    expected << "checkBox_azimuthal"
             << "checkBox_beamCentre"
             << "label_readout"
             << "comboBox_colourScale"
             << "lineEdit_colourMin"
             << "lineEdit_colourMax"
             << "checkBox_rowsDown"
             << "pushButton_resetView"
             << "checkBox_series"
             << "comboBox_series"
             << "pushButton_openTable"
             << "label_model"
             << "comboBox_model"
             << "label_modelChoice"
             << "comboBox_statistic"
             << "label_verdict";
    EXPECT_EQ(children, expected);
}

TEST_F(LayoutTest, EveryWidgetHasItsTypeGeometryCaptionAndProperties)
{
    RUMO& w = openWindow();
    // Taken from a fresh QLabel, so the expectation follows the default of the Qt in use.
    const Qt::TextInteractionFlags defaultFlags = QLabel().textInteractionFlags();
    const Qt::TextInteractionFlags selectableFlags = Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse;

    for (const WidgetRow& row : layout) {
        SCOPED_TRACE(row.name);
        // Only direct children count: a widget of the same name nested deeper must not satisfy the
        // row, as its geometry would be relative to another parent.
        QWidget* widget = w.findChild<QWidget*>(QString::fromUtf8(row.name), Qt::FindDirectChildrenOnly);
        // Fatal, because the checks below dereference the pointer.
        ASSERT_NE(widget, nullptr);
        // Compares the exact class name; a derived class with its own meta-object would fail,
        // although qobject_cast below would accept it.
        EXPECT_STREQ(widget->metaObject()->className(), row.type);
        EXPECT_EQ(widget->geometry(), QRect(row.x, row.y, row.w, row.h));

        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), QString::fromUtf8(row.text));
            // A label has one frame shape, so box is tested first and would win over hline; a row
            // with neither bit expects QLabel's default, no frame.
            const QFrame::Shape shape =
                row.properties & box ? QFrame::Box : row.properties & hline ? QFrame::HLine : QFrame::NoFrame;
            EXPECT_EQ(label->frameShape(), shape);
            EXPECT_EQ(label->hasScaledContents(), (row.properties & scaled) != 0);
            EXPECT_EQ(label->textInteractionFlags(), row.properties & selectable ? selectableFlags : defaultFlags);
            EXPECT_TRUE(labelImage(label).isNull());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(row.text));
            EXPECT_TRUE(button->isEnabled());
        } else {
            // The line edit, the combo box and the progress bar end up here. A row with a caption
            // would fail, so no caption goes unchecked because of its widget's type.
            EXPECT_EQ(row.text, nullptr);
        }
    }

    EXPECT_TRUE(w.ui->lineEdit_workingFolder->text().isEmpty());
    EXPECT_FALSE(w.ui->lineEdit_workingFolder->isReadOnly());
    EXPECT_FALSE(w.ui->comboBox_workingFile->isEditable());
    // No configuration file was written for this window, so the list has nothing to show.
    EXPECT_EQ(w.ui->comboBox_workingFile->count(), 0);

    QProgressBar* bar = w.ui->progressBar_processFolder;
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    // A QProgressBar that was never given a value stands below its minimum and has an empty text,
    // so both the 0 and the "0%" depend on the value having been set.
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(bar->isTextVisible());
    EXPECT_EQ(bar->text(), "0%");

    EXPECT_TRUE(w.ui->checkBox_autoload->isChecked());
    EXPECT_TRUE(w.ui->checkBox_autoprocess->isChecked());
}

TEST_F(LayoutTest, NothingMovesWhenTheWindowIsResized)
{
    RUMO& w = openWindow();
    // Narrower than the left edge of label_screen at 840, so anything that fitted the widgets to
    // the window would have to move that label.
    w.resize(800, 400);
    EXPECT_EQ(w.ui->label_screen->geometry(), QRect(840, 40, 740, 640));
    EXPECT_EQ(w.ui->label_1D_graph->geometry(), QRect(40, 280, 710, 400));
}

TEST_F(LayoutTest, MetaObjectDeclaresTheTenSlotsInOrderAndAllAreConnected)
{
    RUMO& w = openWindow();
    const QMetaObject* meta = w.metaObject();
    QStringList slotNames;
    // Starting at methodOffset() leaves out the methods inherited from the Qt base classes.
    // Signals and invokable methods of the class are in this range too, and the type check in the
    // loop rejects them.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        EXPECT_EQ(method.methodType(), QMetaMethod::Slot) << method.methodSignature().constData();
        EXPECT_STREQ(method.typeName(), "void");
        slotNames << QString::fromLatin1(method.methodSignature());
    }
    // Binding by name needs on_<object name>_<signal signature>, so renaming a widget breaks its
    // slot as surely as renaming the slot. The argument list is part of the signature:
    // activated(int) is the form that passes the index.
    EXPECT_EQ(slotNames, QStringList({"on_pushButton_searchFolder_clicked()", "on_pushButton_searchFile_clicked()",
                                  "on_pushButton_loadFile_clicked()", "on_pushButton_processFile_clicked()",
                                  "on_pushButton_previous_clicked()", "on_pushButton_next_clicked()",
                                  "on_pushButton_processFolder_clicked()", "on_pushButton_exit_clicked()",
                                  "on_pushButton_saveGraphics_clicked()",
                                  "on_comboBox_workingFile_activated(int)"}));
    // Equal numbers mean that the class declares no property of its own beyond the inherited ones.
    EXPECT_EQ(meta->propertyCount(), meta->propertyOffset());

    // connectSlotsByName warns about every slot it cannot bind.
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join("\n").toStdString();
}
