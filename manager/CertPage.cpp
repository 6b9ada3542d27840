/*
 * Shows the containers of a key as a tree: each certificate sits under its container, with its
 * subject name and readable keys as leaves. BuildCertTree fills the tree and the key record's
 * certificate list in one pass, and a subject node holds only a position in that list. OnListCert
 * follows the position back to container and key spec, fetches the certificate from the gateway
 * and hands it to the viewer. Tree and list must therefore be rebuilt together. Viewing is enabled
 * only for a subject node while the user is logged in.
 */
#include "CertPage.h"

#include "CertUi.h"
#include "ManagerSkfApi.h"
#include "TreeIcons.h"
#include "common/gateway/TokenGatewayApi.h"
#include "common/ui/Accessibility.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <memory>
#include <vector>

namespace manager {

namespace {

// A subject-name node carries the position of its certificate in the key's certificate list.
constexpr int kCertEntryRole = Qt::UserRole + 2;

// The presence of the role is the mark, not its value: a role never set reads as an invalid
// QVariant, so position 0 still counts as a subject node.
bool IsSubjectNode(const QTreeWidgetItem *node)
{
    return node && node->data(0, kCertEntryRole).isValid();
}

// Image of a node; nodes with children show the opened picture while expanded.
void SetImage(QTreeWidgetItem *node, int image, int expandedImage = -1)
{
    node->setIcon(0, art::treeIcon(image));
    // The closed picture's number stays with the node so that UpdateCertNodeImage can put it back
    // on collapse.
    node->setData(0, Qt::UserRole, image);
    if (expandedImage >= 0)
        node->setData(0, Qt::UserRole + 1, expandedImage);
}

// A text and its bracketed addition: a space between them after a Latin word ("Public key
// (RSA2048)", "Box (container)"), none after Chinese text ("公钥(RSA2048)", "Box(容器)"), as each
// language writes it.
QString WithBracket(const QString &text, const QString &bracketed)
{
    const auto latin = [](QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); };
    // The size test comes before front() and at(1), which need those characters to exist. "Box"
    // with "(container)" gets a space; a bracket that opens with a Chinese character gets none,
    // even after a Latin word.
    const bool spaced = !text.isEmpty() && latin(text.back()) && bracketed.size() > 1 &&
                        bracketed.front() == QLatin1Char('(') && latin(bracketed.at(1));
    return spaced ? text + QLatin1Char(' ') + bracketed : text + bracketed;
}

// Any algorithm other than ECC is labelled RSA, so 2048 bits with an unknown algorithm reads
// "(RSA2048)".
QString KeyText(TextKey text, int32_t algorithm, int32_t bits)
{
    return WithBracket(
        Tx(text),
        (algorithm == KeyAlgorithmECC ? QStringLiteral("(ECC%1)") : QStringLiteral("(RSA%1)")).arg(bits));
}

// Room for the raw public key of a pair of that size: an RSA modulus, or an EC point 04||X||Y.
uint32_t PublicKeyCapacity(int32_t keyBits)
{
    // Clamping before the cast keeps a negative size from turning into a huge unsigned one. 2048
    // bits give 256 bytes and room for 513; 256 bits give 32 bytes, and the 65 needed are raised
    // to the minimum of 256.
    const uint32_t bytes = (static_cast<uint32_t>(std::clamp<int32_t>(keyBits, 0, 16384)) + 7) / 8;
    return std::max<uint32_t>(256, 1 + 2 * bytes);
}

} // namespace

// Reads the pair's public key into a buffer sized from the key; a library that needs more room
// says how much, and is asked once more with that.
int32_t TCertPage::ReadPublicKey(int32_t slot, const QString &container, int32_t spec, int32_t keyBits,
                                 int32_t *algorithm, int32_t *bits)
{
    constexpr uint32_t kMaxPublicKey = 65536;
    std::vector<uint8_t> blob(PublicKeyCapacity(keyBits));
    uint32_t length = static_cast<uint32_t>(blob.size());
    int32_t rtn =
        Gateway().container_get_pubkey(slot, container, spec, algorithm, bits, blob.data(), &length);
    // Retries only when the reported length exceeds the buffer and stays within the limit; any
    // other failure goes back to the caller unchanged, and an absurd length causes no large
    // allocation.
    if (rtn != 0 && length > blob.size() && length <= kMaxPublicKey) {
        blob.assign(length, 0);
        rtn = Gateway().container_get_pubkey(slot, container, spec, algorithm, bits, blob.data(), &length);
    }
    // The key bytes are dropped here: callers get the status, the algorithm and the bit count.
    return rtn;
}

TCertPage::TCertPage(const TPageContext &context, QWidget *parent) : TPage(context, "TabSheet5", parent)
{
    AcListCert = MakeAction("AcListCert");
    Aclogout = MakeAction("Aclogout");
    Acrefresh = MakeAction("Acrefresh");
    connect(AcListCert, &QAction::triggered, this, &TCertPage::OnListCert);
    connect(Aclogout, &QAction::triggered, this, &TCertPage::OnLogout);
    connect(Acrefresh, &QAction::triggered, this, &TCertPage::OnRefreshCerts);

    auto *layout = new QVBoxLayout;
    tvCert = new QTreeWidget;
    tvCert->setObjectName(QStringLiteral("tvCert"));
    a11y::AnnounceCurrentItem(tvCert);
    tvCert->setHeaderHidden(true);
    tvCert->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With this policy the tree emits customContextMenuRequested instead of handling the menu
    // itself; OnCertContextMenu depends on it.
    tvCert->setContextMenuPolicy(Qt::CustomContextMenu);
    tvCert->setIconSize(QSize(16, 16));
    PMCertInfo = new QMenu(this);
    PMCertInfo->setObjectName(QStringLiteral("PMCertInfo"));
    PMCertInfo->addAction(AcListCert);
    connect(tvCert, &QTreeWidget::currentItemChanged, this, &TCertPage::UpdateActions);
    connect(tvCert, &QTreeWidget::itemDoubleClicked, this, [this] { AcListCert->trigger(); });
    // Return on a certificate opens it as a double click does.
    tvCert->installEventFilter(this);
    connect(tvCert, &QTreeWidget::customContextMenuRequested, this, &TCertPage::OnCertContextMenu);
    connect(tvCert, &QTreeWidget::itemExpanded, this, &TCertPage::UpdateCertNodeImage);
    connect(tvCert, &QTreeWidget::itemCollapsed, this, &TCertPage::UpdateCertNodeImage);
    layout->addWidget(tvCert, 1);
    layout->addLayout(ButtonRow(
        {ActionButton(AcListCert, u'V'), ActionButton(Aclogout, u'L'), ActionButton(Acrefresh, u'R')}));
    SetContent(layout);
}

void TCertPage::ApplyTexts()
{
    Acrefresh->setText(Tx(TextKey::Main_Form_btn_Refresh));
    Aclogout->setText(Tx(TextKey::K_Logout));
    AcListCert->setText(Tx(TextKey::btn_ViewCert));
    tvCert->setAccessibleName(Tx(TextKey::Main_Form_Groupbox));
}

bool TCertPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == tvCert && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the number pad carries KeypadModifier, so that one is masked out; Ctrl, Shift
        // or Alt with Return falls through to the base class.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            IsSubjectNode(tvCert->currentItem())) {
            AcListCert->trigger();
            return true;
        }
    }
    return TPage::eventFilter(watched, event);
}

void TCertPage::FocusTree()
{
    tvCert->setFocus(Qt::OtherFocusReason);
}

void TCertPage::BuildCertTree(int keyIndex)
{
    // Subject positions are later looked up in the current key's list, so keyIndex has to be the
    // current key for viewing to find the right certificate.
    if (!Keys().Valid(keyIndex))
        return;
    tvCert->clear();
    TKeyRecord &key = Keys().At(keyIndex);
    TKeyInfo &info = key.info;
    key.certificates.clear();
    info.containerNames[0].clear();
    const int32_t loaded = Gateway().LoadContainers(key.slot, info);
    if (loaded != 0) {
        // The names of an earlier listing no longer describe the key.
        info.containerCount = 0;
        for (QByteArray &name : info.containerNames)
            name.clear();
        ShowMessage(Tx(TextKey::K_GetKeyCert_Error));
        return;
    }

    // The count comes from the gateway and bounds the index into containerNames, hence the cut to
    // 0..MaxContainers.
    const int count = std::clamp<int>(info.containerCount, 0, TKeyInfo::MaxContainers);
    if (count == 0) {
        auto *placeholder = new QTreeWidgetItem(tvCert, {Tx(TextKey::K_Null_cont)});
        SetImage(placeholder, 1, 2);
    }
    // One record serves every read. It is reset before each, so no field of the previous
    // certificate shows up in the next.
    auto rec = std::make_unique<TKeyCertInfo>();
    for (int c = 0; c < count; ++c) {
        const QByteArray rawName = info.containerNames[static_cast<size_t>(c)];
        const QString name = QString::fromLocal8Bit(rawName);
        auto *containerNode = new QTreeWidgetItem(tvCert, {WithBracket(name, Tx(TextKey::K_Cont))});
        SetImage(containerNode, 1, 2);
        for (int32_t spec : {KeySpecExchange, KeySpecSignature}) {
            *rec = TKeyCertInfo{};
            // A container may hold a certificate for one spec, both or neither; a failed read just
            // leaves that branch out, and the container node stays.
            if (Gateway().ReadCertInfo(key.slot, name, spec, *rec) != 0)
                continue;
            QString certText = Tx(spec == KeySpecExchange ? TextKey::K_Cert_mode1 : TextKey::K_Cert_mode2);
            if (rec->kind == CertKindRoot)
                certText = WithBracket(certText, QStringLiteral("(ROOT)"));
            else if (rec->kind == CertKindIntermediate)
                certText = WithBracket(certText, QStringLiteral("(CA)"));
            auto *certNode = new QTreeWidgetItem(containerNode, {certText});
            SetImage(certNode, 1, 2);
            auto *subject = new QTreeWidgetItem(certNode, {rec->subjectName});
            SetImage(subject, 3);
            // The size before push_back is the position the new entry will get: the first subject
            // stores 0, the second 1. Swapping the two statements would shift every position by
            // one.
            subject->setData(0, kCertEntryRole, static_cast<int>(key.certificates.size()));
            key.certificates.push_back(TCertEntry{c, rawName, spec});

            int32_t algorithm = 0;
            int32_t bits = 0;
            // The call supplies the algorithm for the label, while the size shown is the
            // certificate's keyBits. When it fails, the node is omitted.
            if (ReadPublicKey(key.slot, name, spec, rec->keyBits, &algorithm, &bits) == 0)
                SetImage(
                    new QTreeWidgetItem(certNode, {KeyText(TextKey::K_RSA_Pub, algorithm, rec->keyBits)}), 4);
            // Reset so that the public key's values cannot pass for the private key's.
            algorithm = 0;
            bits = 0;
            if (Gateway().container_get_prikey(key.slot, name, spec, &algorithm, &bits) == 0)
                SetImage(
                    new QTreeWidgetItem(certNode, {KeyText(TextKey::K_RSA_Pri, algorithm, rec->keyBits)}), 5);
        }
    }
    // Branches open; a leaf is never marked expanded (a screen reader would say so).
    for (QTreeWidgetItemIterator it(tvCert); *it; ++it) {
        // Expanding emits itemExpanded, through which UpdateCertNodeImage switches the branch to
        // its opened picture.
        if ((*it)->childCount() > 0)
            (*it)->setExpanded(true);
    }
}

// Opened containers and certificates show their opened picture, closed ones the closed picture.
void TCertPage::UpdateCertNodeImage(QTreeWidgetItem *node)
{
    // Leaves were given no opened picture, so their icon is left alone.
    const QVariant expanded = node->data(0, Qt::UserRole + 1);
    if (!expanded.isValid())
        return;
    node->setIcon(0,
                  art::treeIcon(node->isExpanded() ? expanded.toInt() : node->data(0, Qt::UserRole).toInt()));
}

void TCertPage::UpdateActions()
{
    const TKeyRecord *key = Keys().Current();
    const bool usable = Keys().Count() > 0 && key && key->loginState == LoginUser;
    AcListCert->setEnabled(usable && IsSubjectNode(tvCert->currentItem()));
}

void TCertPage::OnListCert()
{
    QTreeWidgetItem *node = tvCert->currentItem();
    const TKeyRecord *key = Keys().Current();
    if (!IsSubjectNode(node) || !key)
        return;
    const int entry = node->data(0, kCertEntryRole).toInt();
    // The position comes from the tree but the list from the current key, so it is checked against
    // that list before indexing.
    if (entry < 0 || entry >= static_cast<int>(key->certificates.size()))
        return;
    const TCertEntry &cert = key->certificates[static_cast<size_t>(entry)];

    QByteArray der(static_cast<qsizetype>(TKeyCertInfo::CertificateCapacity), '\0');
    // Holds the buffer's capacity going in and the certificate's size coming out.
    uint32_t length = TKeyCertInfo::CertificateCapacity;
    const int32_t rtn =
        Gateway().container_get_cert(key->slot, QString::fromLocal8Bit(cert.containerName), cert.keySpec,
                                     reinterpret_cast<uint8_t *>(der.data()), &length);
    // A length beyond the buffer counts as failure even with status 0, as the buffer cannot hold
    // such a certificate.
    if (rtn != 0 || length > TKeyCertInfo::CertificateCapacity) {
        ShowMessage(Tx(TextKey::K_GetKeyCert_Error));
        return;
    }
    // Cuts the zero padding, so that the viewer gets only the certificate's bytes.
    der.truncate(static_cast<qsizetype>(length));
    helper_show_cert_ui(window(), der);
}

void TCertPage::OnRefreshCerts()
{
    TKeyRecord *key = Keys().Current();
    if (!key)
        return;
    // Override cursors stack, so each one set needs its restore; an early return added between the
    // two would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The reload has to precede BuildCertTree, which lists what the gateway then holds.
    Gateway().token_reload_all_objects(key->slot);
    QApplication::restoreOverrideCursor();
    BuildCertTree(Keys().CurrentIndex());
    // Called directly, so that the view action matches the rebuilt tree without relying on a
    // selection signal.
    UpdateActions();
    tvCert->setFocus();
}

void TCertPage::OnLogout()
{
    TKeyRecord *key = Keys().Current();
    if (!key)
        return;
    Gateway().token_logout(key->slot);
    // An SKF PIN verification leaves a security state of its own in this process, so keys with a
    // finger sensor need it cleared besides the token logout.
    if (Keys().FingerCapable())
        SkfLibrary().ClearSecureState();
    // Set before the page changes, so that code run by the switch already finds the key logged
    // out.
    key->loginState = LoginPresent;
    Host().ShowPage(PageLogin);
}

void TCertPage::OnCertContextMenu(const QPoint &pos)
{
    QTreeWidgetItem *node = tvCert->itemAt(pos);
    if (!node)
        return;
    // Making the node current first runs UpdateActions through currentItemChanged, so the menu
    // opens with the view action set for the node clicked.
    tvCert->setCurrentItem(node);
    // The position is relative to the viewport, not to the tree's frame, so it is mapped from
    // there.
    PMCertInfo->popup(tvCert->viewport()->mapToGlobal(pos));
}

} // namespace manager
