/*
 * Builds the main window's surface for a parent QWidget: setupUi creates the child widgets, names
 * them, places them and sets their starting state, then has retranslateUi fill in the visible
 * texts. Private factories do the steps that buttons and labels share; the line edit, combo box,
 * check boxes and progress bar are built inline. The pointers hold nothing usable until setupUi
 * has run, so retranslateUi and any use of a widget must come after it. The parent owns the
 * children and deletes them, so the pointers must not be used once it is gone.
 */
#pragma once
// The widget set of the main window: 34 widgets at fixed places, no layouts.
#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QRect>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

class Ui_RUMO {
public:
    QPushButton* pushButton_searchFolder;
    QPushButton* pushButton_searchFile;
    QPushButton* pushButton_loadFile;
    QPushButton* pushButton_processFile;
    QLabel* label_workingFolder;
    QLabel* label_workingFile;
    QLineEdit* lineEdit_workingFolder;
    QComboBox* comboBox_workingFile;
    QPushButton* pushButton_exit;
    // In these label pairs _1 is the fixed caption and _2 the field for the changing value.
    QLabel* label_nbFiles_1;
    QLabel* label_nbFiles_2;
    QLabel* label_screen;
    QLabel* label_1D_graph;
    QLabel* label_results_1;
    QLabel* label_results_2;
    QCheckBox* checkBox_autoload;
    QPushButton* pushButton_previous;
    QPushButton* pushButton_next;
    QCheckBox* checkBox_autoprocess;
    QLabel* label_loadedFile_1;
    QLabel* label_loadedFile_2;
    QLabel* label_errors_1;
    QLabel* label_errors_2;
    QPushButton* pushButton_processFolder;
    QProgressBar* progressBar_processFolder;
    // A separator line drawn by the label's frame; its text stays empty.
    QLabel* label_line1;
    QLabel* label_param_1;
    QLabel* label_param_2;
    QLabel* label_resultsNlopt_1;
    QLabel* label_resultsNlopt_2;
    QLabel* label_chi2_1;
    QLabel* label_chi2_2;
    QLabel* label_chi2_3;
    QPushButton* pushButton_saveGraphics;

    // Call once per parent: a second call would add another set of children over the first and
    // point the members at the new ones. Creation order also sets the default tab order, so moving
    // a block changes how the Tab key walks the window.
    void setupUi(QWidget* RUMO)
    {
        // A name already set by the caller is kept. The translation context is the literal "RUMO"
        // and does not depend on it.
        if (RUMO->objectName().isEmpty())
            RUMO->setObjectName(QString::fromUtf8("RUMO"));
        // Only the starting size: without layouts, the children keep their places when the window
        // is resized. The rightmost ones end at 1580 (840 + 740 and 1520 + 60), the lowest at 680.
        RUMO->resize(1600, 720);

        pushButton_searchFolder = button(RUMO, "pushButton_searchFolder", QRect(40, 5, 180, 30));
        pushButton_searchFile = button(RUMO, "pushButton_searchFile", QRect(240, 5, 180, 30));
        pushButton_loadFile = button(RUMO, "pushButton_loadFile", QRect(440, 5, 180, 30));
        pushButton_processFile = button(RUMO, "pushButton_processFile", QRect(640, 5, 180, 30));
        label_workingFolder = label(RUMO, "label_workingFolder", QRect(40, 60, 100, 20));
        label_workingFile = label(RUMO, "label_workingFile", QRect(40, 90, 100, 20));

        lineEdit_workingFolder = new QLineEdit(RUMO);
        lineEdit_workingFolder->setObjectName(QString::fromUtf8("lineEdit_workingFolder"));
        lineEdit_workingFolder->setGeometry(QRect(160, 60, 460, 20));

        comboBox_workingFile = new QComboBox(RUMO);
        comboBox_workingFile->setObjectName(QString::fromUtf8("comboBox_workingFile"));
        comboBox_workingFile->setGeometry(QRect(160, 90, 460, 20));

        pushButton_exit = button(RUMO, "pushButton_exit", QRect(1520, 5, 60, 30));
        label_nbFiles_1 = label(RUMO, "label_nbFiles_1", QRect(640, 60, 100, 20));
        label_nbFiles_2 = label(RUMO, "label_nbFiles_2", QRect(760, 60, 60, 20));
        label_screen = label(RUMO, "label_screen", QRect(840, 40, 740, 640));
        label_screen->setFrameShape(QFrame::Box);
        label_1D_graph = label(RUMO, "label_1D_graph", QRect(40, 280, 710, 400));
        // Bottom edges line up: 280 + 400 here and 40 + 640 for label_screen both give 680.
        label_1D_graph->setFrameShape(QFrame::Box);
        label_results_1 = label(RUMO, "label_results_1", QRect(40, 190, 110, 20));
        // Scaled contents act on a pixmap only; the caption's text is drawn at its normal size.
        label_results_1->setScaledContents(true);
        // The result rows are 30 pixels apart: parameters at 160, then 190, 220 and 250. A new row
        // has to fit before the graph at 280.
        label_results_2 = resultLabel(RUMO, "label_results_2", QRect(160, 190, 460, 20));

        checkBox_autoload = new QCheckBox(RUMO);
        checkBox_autoload->setObjectName(QString::fromUtf8("checkBox_autoload"));
        checkBox_autoload->setGeometry(QRect(640, 90, 80, 20));

        pushButton_previous = button(RUMO, "pushButton_previous", QRect(640, 120, 80, 20));
        pushButton_next = button(RUMO, "pushButton_next", QRect(740, 120, 80, 20));

        checkBox_autoprocess = new QCheckBox(RUMO);
        checkBox_autoprocess->setObjectName(QString::fromUtf8("checkBox_autoprocess"));
        // Ends at 730 + 100 = 830, ten pixels before label_screen begins; a longer text has little
        // room to grow.
        checkBox_autoprocess->setGeometry(QRect(730, 90, 100, 20));

        label_loadedFile_1 = label(RUMO, "label_loadedFile_1", QRect(40, 120, 100, 20));
        label_loadedFile_2 = label(RUMO, "label_loadedFile_2", QRect(160, 120, 460, 20));
        label_loadedFile_2->setFrameShape(QFrame::Box);
        label_errors_1 = label(RUMO, "label_errors_1", QRect(40, 250, 110, 20));
        label_errors_1->setScaledContents(true);
        label_errors_2 = resultLabel(RUMO, "label_errors_2", QRect(160, 250, 460, 20));
        pushButton_processFolder = button(RUMO, "pushButton_processFolder", QRect(840, 5, 180, 30));

        progressBar_processFolder = new QProgressBar(RUMO);
        progressBar_processFolder->setObjectName(QString::fromUtf8("progressBar_processFolder"));
        progressBar_processFolder->setGeometry(QRect(1040, 5, 180, 30));
        // A new QProgressBar has no valid value yet; 0 makes it start as an empty bar at 0 %.
        progressBar_processFolder->setValue(0);

        label_line1 = label(RUMO, "label_line1", QRect(40, 40, 780, 1));
        // The frame shape draws the line, within a label one pixel high.
        label_line1->setFrameShape(QFrame::HLine);
        label_param_1 = label(RUMO, "label_param_1", QRect(40, 160, 100, 20));
        label_param_1->setScaledContents(true);
        label_param_2 = resultLabel(RUMO, "label_param_2", QRect(160, 160, 460, 20));
        label_resultsNlopt_1 = label(RUMO, "label_resultsNlopt_1", QRect(40, 220, 110, 20));
        label_resultsNlopt_1->setScaledContents(true);
        label_resultsNlopt_2 = resultLabel(RUMO, "label_resultsNlopt_2", QRect(160, 220, 460, 20));
        label_chi2_1 = label(RUMO, "label_chi2_1", QRect(640, 160, 100, 20));
        label_chi2_2 = label(RUMO, "label_chi2_2", QRect(720, 190, 100, 20));
        label_chi2_2->setFrameShape(QFrame::Box);
        label_chi2_2->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByMouse);
        label_chi2_3 = label(RUMO, "label_chi2_3", QRect(720, 220, 100, 20));
        label_chi2_3->setFrameShape(QFrame::Box);
        label_chi2_3->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByMouse);
        pushButton_saveGraphics = button(RUMO, "pushButton_saveGraphics", QRect(1240, 5, 180, 30));

        // Has to follow the creation of the widgets, since it writes through their pointers.
        retranslateUi(RUMO);

        // Qt connects slots of RUMO called on_<objectName>_<signal> to the children of that name.
        // The names must therefore be set by now, and renaming a widget without its slot silently
        // drops the connection.
        QMetaObject::connectSlotsByName(RUMO);
    }

    // Can be called again after a language change, but it also resets what the window shows: the
    // number of files returns to "0" and the result fields are emptied, so the caller has to fill
    // them again.
    void retranslateUi(QWidget* RUMO)
    {
        RUMO->setWindowTitle(QCoreApplication::translate("RUMO", "RUMO", nullptr));
        pushButton_searchFolder->setText(QCoreApplication::translate("RUMO", "Search Folder", nullptr));
        pushButton_searchFile->setText(QCoreApplication::translate("RUMO", "Search File", nullptr));
        pushButton_loadFile->setText(QCoreApplication::translate("RUMO", "Load File", nullptr));
        pushButton_processFile->setText(QCoreApplication::translate("RUMO", "Process File", nullptr));
        label_workingFolder->setText(QCoreApplication::translate("RUMO", "Working folder :", nullptr));
        label_workingFile->setText(QCoreApplication::translate("RUMO", "Working file :", nullptr));
        pushButton_exit->setText(QCoreApplication::translate("RUMO", "Exit", nullptr));
        label_nbFiles_1->setText(QCoreApplication::translate("RUMO", "Number of files :", nullptr));
        label_nbFiles_2->setText(QCoreApplication::translate("RUMO", "0", nullptr));
        // Setting a text on a QLabel, even an empty one, also removes a pixmap it was showing; the
        // same holds for the graph label.
        label_screen->setText(QString());
        label_1D_graph->setText(QString());
        label_results_1->setText(QCoreApplication::translate("RUMO", "Fitted values (1) :", nullptr));
        label_results_2->setText(QString());
        checkBox_autoload->setText(QCoreApplication::translate("RUMO", "Autoload", nullptr));
        pushButton_previous->setText(QCoreApplication::translate("RUMO", "Previous File", nullptr));
        pushButton_next->setText(QCoreApplication::translate("RUMO", "Next File", nullptr));
        checkBox_autoprocess->setText(QCoreApplication::translate("RUMO", "Autoprocess", nullptr));
        label_loadedFile_1->setText(QCoreApplication::translate("RUMO", "Loaded file :", nullptr));
        label_loadedFile_2->setText(QString());
        label_errors_1->setText(QCoreApplication::translate("RUMO", "Uncertainty (2) :", nullptr));
        label_errors_2->setText(QString());
        pushButton_processFolder->setText(QCoreApplication::translate("RUMO", "Process Folder", nullptr));
        label_line1->setText(QString());
        label_param_1->setText(QCoreApplication::translate("RUMO", "Parameters : ", nullptr));
        label_param_2->setText(QString());
        label_resultsNlopt_1->setText(QCoreApplication::translate("RUMO", "Fitted values (2) :", nullptr));
        label_resultsNlopt_2->setText(QString());
        // The octal escapes are the two UTF-8 bytes of the superscript two, which keeps the source
        // plain ASCII; translate reads its source text as UTF-8.
        label_chi2_1->setText(QCoreApplication::translate("RUMO", "Chi\302\262 values :", nullptr));
        label_chi2_2->setText(QString());
        label_chi2_3->setText(QString());
        pushButton_saveGraphics->setText(QCoreApplication::translate("RUMO", "Save Graphics", nullptr));
    }

private:
    // The parent owns the button, so the caller keeps the pointer without deleting it. The name
    // must match the member's for slots to be connected by name.
    static QPushButton* button(QWidget* parent, const char* name, const QRect& geometry)
    {
        QPushButton* b = new QPushButton(parent);
        b->setObjectName(QString::fromUtf8(name));
        b->setGeometry(geometry);
        return b;
    }

    // Same contract as button; frame, scaling and text are left to the caller.
    static QLabel* label(QWidget* parent, const char* name, const QRect& geometry)
    {
        QLabel* l = new QLabel(parent);
        l->setObjectName(QString::fromUtf8(name));
        l->setGeometry(geometry);
        return l;
    }

    // Boxed result label whose text the operator can select and copy.
    static QLabel* resultLabel(QWidget* parent, const char* name, const QRect& geometry)
    {
        // Goes through label for ownership, name and place, then adds only what sets a result
        // field apart.
        QLabel* l = label(parent, name, geometry);
        l->setFrameShape(QFrame::Box);
        l->setScaledContents(false);
        l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByMouse);
        return l;
    }
};

namespace Ui {
// Adds nothing to the base; it gives window code the usual Ui:: name for the form.
class RUMO : public Ui_RUMO {};
}
