// Finders of the group rows: a transaction's token, data and handshake, a
// control transfer's transactions and the bytes of its data stage.
// Declared with the row classes in vkrows.h.
#include "vkrows.h"

namespace {

template <class T>
std::shared_ptr<T> firstChildOf(const TrowVec& children, int kind) {
  for (const TrowPtr& child : children) {
    if (!child || child->kind != kind) continue;
    if (auto found = std::dynamic_pointer_cast<T>(child)) return found;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<Ttoken> Ttransax::findTokenPkt() const { return firstChildOf<Ttoken>(children, RK_TOKEN); }

std::shared_ptr<Tdata> Ttransax::findDataPkt() const { return firstChildOf<Tdata>(children, RK_DATA); }

std::shared_ptr<Thandshake> Ttransax::findHandshakePkt() const {
  return firstChildOf<Thandshake>(children, RK_HANDSHAKE);
}

bool Ttransax::ackOK() const {
  auto handshake = findHandshakePkt();
  return handshake && handshake->pid == PID_ACK;
}

std::shared_ptr<Ttransax> Ttransfer::findTransax(TtrxType type, unsigned& i) const {
  for (; i < children.size(); ++i) {
    const TrowPtr& child = children[i];
    if (!child || child->kind != RK_TRANSAX) continue;
    auto trx = std::dynamic_pointer_cast<Ttransax>(child);
    if (trx && trx->trxType == type) return trx;
  }
  return nullptr;
}

std::shared_ptr<Ttransax> Ttransfer::findSetupTransax() const {
  unsigned i = 0;
  return findTransax(TRX_SETUP, i);
}

std::shared_ptr<Ttransax> Ttransfer::findInTransax(unsigned& i) const { return findTransax(TRX_IN, i); }

std::shared_ptr<Ttransax> Ttransfer::findOutTransax(unsigned& i) const { return findTransax(TRX_OUT, i); }

std::shared_ptr<Tdata> Ttransax::findRequest() const {
  if (trxType != TRX_SETUP) return nullptr;
  auto token = findTokenPkt();
  auto request = findDataPkt();
  if (!token || !token->crcOK || !request || !request->crcOK) return nullptr;
  if (request->pid != PID_DATA0 || request->data.size() != 8) return nullptr;
  return request;
}

std::shared_ptr<Tdata> Ttransfer::findRequest() const {
  auto setup = findSetupTransax();
  return setup ? setup->findRequest() : nullptr;
}

bool Ttransfer::findStageTypes(TtrxType& dataType, TtrxType& statusType) const {
  auto request = findRequest();
  if (!request) return false;
  // Without a data stage (wLength 0) the status is IN, whatever bit 7 says.
  const bool hasDataStage = request->data[6] != 0 || request->data[7] != 0;
  const bool deviceToHost = hasDataStage && (request->data[0] & 0x80) != 0;
  dataType = deviceToHost ? TRX_IN : TRX_OUT;
  statusType = deviceToHost ? TRX_OUT : TRX_IN;
  return true;
}

TbyteVec& Ttransfer::findData() {
  if (FdataDone) return data;
  FdataDone = true;
  data.clear();
  success = false;
  naks = stalls = repeats = outOfTurn = 0;
  TtrxType dataType = TRX_IN;
  TtrxType statusType = TRX_OUT;
  const bool request = findStageTypes(dataType, statusType);

  // The data stage starts with DATA1 and alternates. A packet that repeats the
  // toggle taken last was sent again after a lost ACK, and the receiver drops
  // it; DATA2 and MDATA have no place at full speed.
  int expected = PID_DATA1;
  bool taken = false;
  for (const TrowPtr& child : children) {
    if (!child || child->kind != RK_TRANSAX) continue;
    auto trx = std::dynamic_pointer_cast<Ttransax>(child);
    if (!trx) continue;
    trx->uncounted = UC_NONE;
    trx->stage = trx->trxType == TRX_SETUP ? SR_SETUP
                 : !request                ? SR_NONE
                 : trx->trxType == dataType ? SR_DATA
                 : trx->trxType == statusType ? SR_STATUS
                                              : SR_NONE;
    auto handshake = trx->findHandshakePkt();
    const int answer = handshake ? handshake->pid : -1;
    naks += answer == PID_NAK;
    stalls += answer == PID_STALL;
    if (answer != PID_ACK) continue;
    auto packet = trx->findDataPkt();
    if (trx->stage == SR_DATA && packet) {
      if (packet->pid == expected) {
        data.insert(data.end(), packet->data.begin(), packet->data.end());
        expected = expected == PID_DATA1 ? PID_DATA0 : PID_DATA1;
        taken = true;
      } else {
        trx->uncounted = packet->pid != PID_DATA0 && packet->pid != PID_DATA1 ? UC_NO_TOGGLE
                         : taken                                              ? UC_REPEAT
                                                                              : UC_TURN;
        repeats += trx->uncounted == UC_REPEAT;
        outOfTurn += trx->uncounted != UC_REPEAT;
      }
    } else if (trx->stage == SR_STATUS && packet && packet->data.empty()) {
      success = true;
    }
  }
  return data;
}
