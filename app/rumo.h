#pragma once
// The main window: one frame, one model, two off-screen plots and the widget set.
#include <QColor>
#include <QString>
#include <QVector>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/detector_frame.h"
#include "io/file_frames.h"
#include "fit/model_template.h"
#include "fit/frame_processing.h"
#include "fit/result_series.h"
#include "support/config_lines.h"

class QCheckBox;
class QComboBox;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QPushButton;
class Ui_RUMO;
class replaced_file;

class RUMO : public QWidget {
    Q_OBJECT

public:
    explicit RUMO(QWidget* parent = nullptr);
    ~RUMO() override;

    // From "rumogui.conf": the drawn fit-window circles and the fit window itself.
    double minRadius_screen;
    double maxRadius_screen;
    double minRadius_chi2;
    double maxRadius_chi2;
    QString workingFolder;
    QString workingFile;
    QString loadedFile;
    // Why the working file's frame is not loaded, in a few words; empty while it is.
    QString loadProblem;
    // From "rumogui.conf" too, each written back only when set: the mask image applied to
    // every frame (read once, with the configuration) and the N x N binning as read.
    QString maskFile;
    int binning;
    // maxPixels: the most pixels of a frame after binning and padding; below 1: the default.
    int32_t maxPixels = -1;
    std::shared_ptr<const detector_image> mask;
    QString maskProblem;   // why maskFile could not be read; empty when it was, or none is set
    // The azimuthal profile's band from "rumogui.conf" (minRadius_azimuthal,
    // maxRadius_azimuthal), written back only when set; negative: the fit window.
    double minRadius_azimuthal;
    double maxRadius_azimuthal;
    detector_frame frame;
    // Porod, made at start-up; the processing fits the model of the selector below.
    model_template* model;
    QCustomPlot* screenPlot;
    QCustomPlot* graphPlot;
    // The azimuthal profile of the last processing, and the check box beside Autoload and
    // Autoprocess that shows it in the profile graph's place (unchecked on every start).
    QCustomPlot* azimuthalPlot;
    QCheckBox* checkBox_azimuthal;
    // "Find beam centre": the ellipse estimate's rings around the beam found in the pattern.
    QCheckBox* checkBox_beamCentre;
    // From "rumogui.conf", each written back only when set: the ellipse estimate's rings,
    // the beam centre (or beamCentre 'auto' / 'middle') and the scale for q.
    config_settings geometryKeys;
    // The radial profile file of the last processing and the working file it belongs to,
    // for Save Graphics; empty when there is none.
    std::string profileText;
    QString profileFile;
    Ui_RUMO* ui;

    // The two file dialogs of Search Folder and Search File; replaceable so that the
    // choice can be made without a modal window.
    std::function<QString()> chooseFolder;
    std::function<QString()> chooseFile;

    // Configuration file "rumogui.conf" in the current directory.
    void readConfig();
    void writeConfig();
    // maskFile into mask, or the reason into maskProblem.
    void readMaskFile();
    // The processing's settings with the fit window of minRadius_chi2 / maxRadius_chi2;
    // radii the processing cannot use give the defaults, with one debug-log line.
    processing_settings processingSettings() const;
    // The beam centre, rings and scale keys of "rumogui.conf", as they were read.
    void writeGeometryKeys(std::FILE* file) const;
    // How every frame is opened: the mask and the binning (one that cannot be used: none, with
    // one debug-log line at start-up).
    frame_load_options loadOptions() const;
    std::string binningProblem() const;

    // Folder scan and file loading.
    void scanWorkingFolder();
    void selectWorkingFile();
    void loadFile();
    // The working file's frame into frame, a ".002" one without mask or binning exactly as
    // its reader leaves it; any other not loaded, named by the working file.
    void readWorkingFrame();

    // The loaded frame processed and shown; its result line into resultText and the whole
    // result into result when given (a frame not loaded leaves result as it is).
    void processFile(std::string* resultText = nullptr, processing_result* result = nullptr);
    // A result label's text on its one line: one wider than the label is drawn in a smaller
    // font, down to smallestResultFont points (an eleven-parameter model's uncertainties).
    // Text that does not fit on one line even then goes on two, in the label grown to
    // resultRoom pixels (up to the next row of results).
    static void setWholeText(QLabel* label, const QString& text);
    static constexpr double smallestResultFont = 6.5;
    static constexpr int resultLine = 20, resultRoom = 29;
    // No frame's results on screen: the result labels and both graphs cleared.
    void clearResults();
    // "Loaded file" names the working file, and why it is not loaded when it is not.
    void showLoadedFile();
    // Marks the fitted values as the fit ended: red with the status in the tool tip for a
    // failed or stopped fit, the parameters held by a bound named in the tool tip; a clean
    // fit, or no fit, clears both.
    static void markFit(QLabel* label, const processing_result& r);
    // The fit's uncertainties as printed, except where there is no number to show: "held"
    // for a parameter held at its value, "at bound" for one held on a bound, "n/a" for one
    // the curvature leaves undefined.
    static QString shownErrors(const processing_result& r);
    // The fit's verdict beside its values (app/process_file.cpp): the word in its colour,
    // green for good, amber for misfit or limit, red for degenerate or failed, with the
    // reasons in the tool tip; empty without a fit.
    QLabel* label_verdict = nullptr;
    void createVerdictLabel();
    void showVerdict(const processing_result& r);
    // The fit model's selector in the free row under "Loaded file": a model's key or "auto",
    // mirrored into geometryKeys.model, so that the processing and "rumogui.conf" follow it
    // (app/model_selector.cpp). With "auto", label_modelChoice names the model kept.
    QLabel* label_model = nullptr;
    QComboBox* comboBox_model = nullptr;
    QLabel* label_modelChoice = nullptr;
    // The controls, made once by the constructor before the configuration is read.
    void createModelControls();
    // The statistic's selector beside the chi-square values: auto, chi2 or poisson,
    // mirrored into geometryKeys.statistic like the model's.
    QComboBox* comboBox_statistic = nullptr;
    void chooseStatistic();
    // geometryKeys.model into the selector without processing; a key that names no model
    // shows Porod and stays in geometryKeys, so that the processing reports it.
    void showModelSetting();
    // The selection into geometryKeys.model, and the result on screen fitted again with it.
    void chooseModel();
    // The model label and the parameter names' tool tip for a result; cleared without one.
    void showFittedModel(const processing_result& r);

    // Process Folder: the controls that change the list or the frame, and the folder field
    // selectWorkingFile reads for every file, are locked for the run.
    void lockFolderControls(bool locked);
    // The table of the Process Folder run under way (null between runs), written beside
    // "results.txt" and renamed over it at the end. Exit (any std::exit) and the window's
    // destruction put in place the lines written so far; a failed write leaves the previous
    // table. Closing the window lets the run go on to its end, as the event loop ends only
    // after it.
    std::unique_ptr<replaced_file> runResults;
    void keepRunResults();
    void stepToFile(int index, bool loadAndDraw);
    // After Search Folder or Search File: the working file loaded and drawn with Autoload,
    // otherwise the screen cleared.
    void showWorkingFile();

    // A problem the operator must see without a modal dialog (a batch run goes on):
    // shown in the progress bar and logged.
    void showNotice(const QString& text, const QString& details);
    void clearNotice();

    // Detector image view.
    void setupScreen();
    void fillScreen();
    void reloadGraphics();
    static void drawEllipses(QCustomPlot* plot, const std::vector<double>& ellipse, const std::vector<double>& radii,
                             bool axes);
    static void plotCurve(QCustomPlot* plot, const std::vector<double>& x, const std::vector<double>& y, int width,
                          const QColor& colour);
    static QVector<double> toQVector(const std::vector<double>& values);

    // Radial profile graph.
    // The line is Porod's power law between the regression radii, or with curve the fitted
    // model's curve through its points. With keysInQ the keys are ln q already (a fit in q),
    // else with a scale ln radii that are shown as their q.
    void drawProfileGraph(const std::vector<double>& dataX, const std::vector<double>& dataY,
                          const std::vector<double>& lineX, const std::vector<double>& lineY,
                          const detector_geometry& scale = detector_geometry(), bool curve = false,
                          bool keysInQ = false);
    // Azimuthal profile graph: the bins with their uncertainties against the angle, the axis
    // and the order parameters in its title.
    void drawAzimuthalGraph(const processing_result& r);
    // The plot the graph label shows: the series when "Series" is checked and there is one,
    // the azimuthal one when its check box is checked and there is one, otherwise the radial one.
    QCustomPlot* shownGraph() const;
    // Renders shownGraph into the graph label (nothing when there is none).
    void renderGraph();

    // Series view: a result over the frames of the last Process Folder (at full precision), or
    // of a results or orientation table opened with Open Table, in the graph's place while
    // "Series" is checked; a click on a point loads that frame (app/series_view.cpp).
    result_table seriesTable;
    QString seriesFolder;    // the folder the table's file names follow
    QString seriesSource;    // where the table came from, for the graph's title
    QCustomPlot* seriesPlot = nullptr;
    class QCPItemStraightLine* seriesMark = nullptr;   // owned by seriesPlot
    std::vector<result_series> shownSeries;
    QCheckBox* checkBox_series = nullptr;
    QComboBox* comboBox_series = nullptr;
    QPushButton* pushButton_openTable = nullptr;
    // Open Table's file dialog; replaceable so that the choice can be made without a modal window.
    std::function<QString()> chooseTable;

    // The controls, made once by the constructor after the map viewer's.
    void createSeriesControls();
    // Takes the table: its series offered (the one shown kept where it can be) and drawn.
    void showSeriesTable(const result_table& table, const QString& folder, const QString& source);
    // A table file read and shown, "Series" checked; false, with a notice saying why, when it
    // is no table.
    bool openSeriesTable(const QString& path);
    // seriesPlot from the chosen name, the working file's frame marked; rendered when shown.
    void drawSeries();
    // The working file's frame marked by a dashed line, where it is one of the table's.
    void markSeriesFrame();
    // The frame whose point is under pos (a point of label_1D_graph): selected, loaded and
    // drawn, and processed with Autoprocess. False when no point is there or its file is not
    // in the table's folder (then said in a notice).
    bool loadSeriesFrameAt(const QPoint& pos);

    // Map viewer: zoom and pan on the detector map, the readout of the pixel under the cursor,
    // the colour-scale limits and the row direction, with their controls in the row under the
    // map (plots/map_view.cpp).
    // From "rumogui.conf", each written back only when set: the colour-scale limits as typed
    // (empty: the frame's lowest positive or highest count; a count; or a percentile of the
    // drawn counts such as "99.5%"), a linear colour scale instead of the logarithmic one,
    // and row 0 drawn at the top.
    QString colourMin;
    QString colourMax;
    bool colourScaleLinear{};
    bool rowsDown{};
    QLabel* label_readout{};
    QComboBox* comboBox_colourScale{};
    QLineEdit* lineEdit_colourMin{};
    QLineEdit* lineEdit_colourMax{};
    QCheckBox* checkBox_rowsDown{};
    QPushButton* pushButton_resetView{};

    // The controls, made once by the constructor after the form's widgets.
    void createMapControls();
    // The settings into the controls without drawing; a limit that is no count or percentile
    // is shown red with the reason in its tool tip.
    void showMapSettings();
    // The end of fillScreen, given the counts it drew: colour scale and range from the
    // settings (a limit dropped for this frame is marked like a bad one), then the axes: the
    // zoom kept for a frame of the same side and pixel size, rows downwards when asked.
    void applyMapSettings(const std::vector<double>& drawnCounts);
    // The loaded frame's map filled and rendered again, overlays kept; only the controls
    // without one.
    void redrawMap();
    // The whole frame in view (Reset, double-click on the map).
    void resetMapView();
    // screenPlot rendered into label_screen at the label's size.
    void renderScreen();
    // "x 31, y 40: 345 ± 18.6" for a point of label_screen, "masked" or "no count" in place of
    // the numbers; empty off the frame's pixels or with no map on screen.
    QString readoutAt(const QPoint& labelPoint);
    // Wheel zoom about the cursor, drag pan, double-click reset and the readout on label_screen.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool mapOnScreen() const;
    // A point of label_screen in screenPlot's pixels, the plot laid out as it was drawn.
    QPoint mapPoint(const QPoint& labelPoint);
    void rememberMapView();
    // The axis ranges while zoomed or panned, and the frame size they belong to; the plot
    // itself is rebuilt by every load.
    bool mapZoomed{};
    double mapViewX[2]{};
    double mapViewY[2]{};
    int mapViewSide{};
    double mapViewPixelSize{};
    bool mapDragging{};
    QPoint mapDragStart;
    double mapDragX[2]{};
    double mapDragY[2]{};

private slots:
    void on_pushButton_searchFolder_clicked();
    void on_pushButton_searchFile_clicked();
    void on_pushButton_loadFile_clicked();
    void on_pushButton_processFile_clicked();
    void on_pushButton_previous_clicked();
    void on_pushButton_next_clicked();
    void on_pushButton_processFolder_clicked();
    void on_pushButton_exit_clicked();
    void on_pushButton_saveGraphics_clicked();
    void on_comboBox_workingFile_activated(int index);
};
