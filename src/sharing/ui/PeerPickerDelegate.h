#pragma once

#include <QString>

namespace zembo {

class PeerPicker;
class PeerSession;

// What the nearby-device picker asks of and tells its owner (main thread).
class PeerPickerDelegate
{
public:
    enum class ConnectionType { Nearby };

    virtual ~PeerPickerDelegate() = default;
    // A new peer-mode session for the connection to the chosen device (the picker owns it
    // until it hands it over); null: nothing is connected.
    virtual PeerSession *peerPickerControllerSessionForConnectionType(PeerPicker *picker,
                                                                      ConnectionType type) = 0;
    // The chosen device accepted: the session (now the delegate's) is connected to peerID.
    virtual void peerPickerControllerDidConnectPeerToSession(PeerPicker *picker, const QString &peerID,
                                                             PeerSession *session) = 0;
    virtual void peerPickerControllerDidCancel(PeerPicker *picker) = 0;
    // The chosen device could not be reached or declined; the picker shows its list again.
    virtual void peerPickerControllerConnectionWithPeerFailed(PeerPicker *, const QString & /*peerName*/,
                                                              const QString & /*error*/)
    {}
};

} // namespace zembo
