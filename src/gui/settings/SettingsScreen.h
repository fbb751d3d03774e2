#pragma once

#include "core/contact/SupportContact.h"

#include <QWidget>

#include <array>
#include <memory>

class Clock;
class FeedbackScreen;
class Launcher;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QrCodeView;
class SettingsStore;
class SpinningIcon;
class Translations;
class UpdatePrompt;
class UploadController;
class UploadOptionsScreen;
class WebPageScreen;

namespace ui {
class AppBar;
class DetailCell;
} // namespace ui

// The settings screen: the product's icon and name, the rows (upload options, feedback, terms of
// service, privacy policy, current version with the update check), the QR code of the product site for the
// mobile edition, the support-contact button and two legal lines. In a window at least as high as wide
// everything stands in one column; in a wider one the icon and name take the left third and the
// column the right two thirds.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        Translations* catalogue = nullptr;
        const UploadController* controller = nullptr; // the version and the service addresses
        Launcher* launcher = nullptr;                 // mail client, QQ, browser
        Clock* clock = nullptr;                       // the system clock when null
        UpdatePrompt* updates = nullptr;
        SettingsStore* store = nullptr; // keeps the upload options' switches; none: not kept
    };

    enum class Layout { Portrait, Landscape };

    // The refresh icon stops this long after the version row's check has finished.
    static constexpr int kSpinStopDelayMs = 2000;
    static constexpr int kIconSize = 96;
    static constexpr int kSmallestIconSize = 40; // the icon shrinks before the QR code would be cut

    explicit SettingsScreen(Dependencies dependencies, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    // The rows' tap handlers. Each acts only on its own value ("uploadOptions", "feedback", "terms",
    // "privacy", "checkVersion") and ignores every other.
    void onUploadOptionsRow(const QVariant& value);
    void onFeedbackRow(const QVariant& value);
    void onTermsRow(const QVariant& value);
    void onPrivacyRow(const QVariant& value);
    void onVersionRow(const QVariant& value);

    Layout layoutShown() const { return layout_; }
    ui::AppBar* appBar() const { return bar_; }
    QWidget* brand() const { return brand_; }
    QLabel* icon() const { return icon_; }
    QLabel* productName() const { return name_; }
    QWidget* leftPane() const { return leftPane_; }
    QFrame* divider() const { return divider_; }
    QWidget* column() const { return column_; }
    ui::DetailCell* uploadOptionsRow() const { return rows_[0]; }
    ui::DetailCell* feedbackRow() const { return rows_[1]; }
    ui::DetailCell* termsRow() const { return rows_[2]; }
    ui::DetailCell* privacyRow() const { return rows_[3]; }
    ui::DetailCell* versionRow() const { return rows_[4]; }
    QLabel* versionText() const { return version_; }
    SpinningIcon* refreshIcon() const { return refresh_; }
    QLabel* mobileText() const { return mobile_; }
    QrCodeView* qrCode() const { return qr_; }
    QPushButton* supportButton() const { return support_; }
    QLabel* copyrightLabel() const { return copyright_; }
    QLabel* disclaimerLabel() const { return disclaimer_; }

    void retranslate();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildBrand();
    QWidget* buildRows();
    QWidget* buildColumn();
    // Lays the body out for the window's proportions; a change of layout is a rebuild.
    void applyLayout();
    void rebuild();
    void openWebPage(const QString& path);

    Dependencies dependencies_;
    Translations& catalogue_;
    const UploadController& controller_;
    Launcher& launcher_;
    Clock& clock_;
    std::unique_ptr<support::SupportContact> supportContact_;
    Layout layout_ = Layout::Portrait;
    bool laidOut_ = false;

    ui::AppBar* bar_ = nullptr;
    QHBoxLayout* body_ = nullptr;
    QWidget* leftPane_ = nullptr;
    QVBoxLayout* leftLayout_ = nullptr;
    QFrame* divider_ = nullptr;
    QWidget* column_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* scrollLayout_ = nullptr;
    QWidget* brand_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    std::array<ui::DetailCell*, 5> rows_{};
    QLabel* version_ = nullptr;
    SpinningIcon* refresh_ = nullptr;
    QLabel* mobile_ = nullptr;
    QrCodeView* qr_ = nullptr;
    QPushButton* support_ = nullptr;
    QLabel* copyright_ = nullptr;
    QLabel* disclaimer_ = nullptr;
};
