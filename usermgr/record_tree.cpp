/*
 * Builds and changes the tree of server, domains, folders and records from the user database.
 * FillRecordTree makes the server and domain nodes, and most folders start with a "~" placeholder
 * child that LoadNode replaces with records when the folder is needed. Parents own their children,
 * and the observer is told of changes so that a view can follow. Domains and folders are
 * recognised by image and text, so both must stay consistent. When the store stops answering, a
 * half-read folder goes back to its placeholder and a callback reports it.
 */
#include "usermgr/record_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "common/ascii.h"
#include "userdb/tvr_db.h"

namespace usermgr {

namespace {

constexpr size_t kNodeTextMax = 127;  // a node's text lives in 128 characters

std::string Bounded(const std::string& s, size_t max) { return s.size() > max ? s.substr(0, max) : s; }

// A field filled to its last byte has no terminating zero; strnlen stops at its size.
std::string Field(const char* f, size_t size) { return std::string(f, strnlen(f, size)); }
template <size_t N>
std::string Field(const char (&f)[N]) {
  return Field(f, N);
}

// A child without text counts as a placeholder too, so a folder that starts with one is still
// read.
bool IsPlaceholderText(const std::string& text) { return text.empty() || text[0] == '~'; }

// The folder of each record kind under its parent, by image and text id.
struct KindFolder {
  uint32_t kind;
  uint32_t image;
  int textId;
};
// One entry serves a domain's folder and the server's global folder of the same kind, as both use
// the same image and text.
constexpr KindFolder kKindFolders[] = {
    {KindUser, ImageGroup, TextUsers},          {KindList, ImageList, TextMailingLists},
    {KindAuto, ImageResponder, TextAutoResponders}, {KindExec, ImageProgram, TextExecutables},
    {KindAccount, ImageAccount, TextRemoteAccounts}, {KindRoute, ImageRoutes, TextStaticRoutes},
};

const KindFolder* FolderOfKind(uint32_t kind) {
  for (const KindFolder& f : kKindFolders)
    if (f.kind == kind) return &f;
  return nullptr;
}

}  // namespace

// A domain's folder carries the domain's name as its record. A global folder has no record and
// gives "", which the loading code takes as global.
std::string FolderDomain(const TreeNodeData& data) {
  const std::string* s = RecordAs<std::string>(data);
  return s ? *s : std::string();
}

FolderTexts::FolderTexts(const std::function<std::string(int id)>& load) {
  // The loop needs the ids from TextUsers to TextOfDomain to be consecutive; the two list folder
  // texts lie outside that range and are loaded separately.
  for (int id = TextUsers; id <= TextOfDomain; ++id) texts_.emplace_back(id, Bounded(load(id), 32));
  texts_.emplace_back(TextMembers, Bounded(load(TextMembers), 32));
  texts_.emplace_back(TextFiles, Bounded(load(TextFiles), 32));
}

// An unknown id gives a reference to a static empty text, so the result stays valid for the
// caller.
const std::string& FolderTexts::Get(int id) const {
  static const std::string empty;
  for (const auto& t : texts_)
    if (t.first == id) return t.second;
  return empty;
}

// A folder without children counts as not loaded. One that was read and found empty is therefore
// read again the next time.
bool TreeNode::NeedsLoad() const {
  const TreeNode* first = FirstChild();
  return first == nullptr || IsPlaceholderText(first->text_);
}

std::string ServerNodeText(const ServerSession& session) {
  // The remote case is tested first, so a remote session shows its server even when a data source
  // is set.
  if (session.remote) return "<" + session.remoteServer + ">";
  if (session.odbc) return "<local '" + session.odbcSource + "'>";
  return "<local>";
}

RecordTree::RecordTree(const FolderTexts& texts, int database) : texts_(texts), db_(database) {}

// A null parent makes a root. The returned pointer stays valid when the vector grows, because the
// vector moves the owning pointers and not the nodes. The observer is called once the node is in
// its place.
TreeNode* RecordTree::Append(TreeNode* parent, const std::string& text, uint32_t image, NodeDataPtr data) {
  auto node = std::make_unique<TreeNode>();
  node->text_ = Bounded(text, kNodeTextMax);
  node->image_ = image;
  node->data_ = std::move(data);
  node->parent_ = parent;
  TreeNode* raw = node.get();
  (parent ? parent->children_ : roots_).push_back(std::move(node));
  if (observer_) observer_->NodeAdded(raw);
  return raw;
}

// The placeholder has no data, so LoadNode passes over it.
void RecordTree::AddPlaceholder(TreeNode* folder) { Append(folder, "~", folder->image_, nullptr); }

void RecordTree::DropPlaceholders(TreeNode* folder) {
  while (TreeNode* first = folder->FirstChild()) {
    if (!IsPlaceholderText(first->text_)) break;
    DeleteNode(first);
  }
}

void RecordTree::DeleteNode(TreeNode* node) {
  if (node == nullptr) return;
  // The observer is told first, while the node and its children still exist. The erase below
  // destroys the whole subtree, and pointers into it must not be used afterwards.
  if (observer_) observer_->NodeRemoving(node);
  auto& siblings = node->parent_ ? node->parent_->children_ : roots_;
  for (auto it = siblings.begin(); it != siblings.end(); ++it)
    if (it->get() == node) {
      siblings.erase(it);
      return;
    }
}

void RecordTree::SortChildren(TreeNode* parent) {
  if (parent == nullptr) return;
  // Texts equal without regard to case keep their order.
  std::stable_sort(parent->children_.begin(), parent->children_.end(),
                   [](const auto& a, const auto& b) { return AsciiCompareNoCase(a->text_, b->text_) < 0; });
  if (observer_) observer_->ChildrenSorted(parent);
}

void RecordTree::Clear() {
  roots_.clear();
  // Here the nodes are already gone when the observer hears of it, and it gets no call for each of
  // them. It must drop its node pointers without following them.
  if (observer_) observer_->TreeCleared();
}

void RecordTree::FillRecordTree(const ServerSession& session) {
  Clear();
  std::string text = ServerNodeText(session);
  auto data = std::make_shared<TreeNodeData>(TreeNodeData{KindServer, ImageServer, 0, Bounded(text, kNodeTextMax), nullptr});
  TreeNode* server = Append(nullptr, text, ImageServer, data);

  // Each domain is read into a new record because its node keeps a share of it. Reusing one buffer
  // would change the domains already shown.
  auto domain = std::make_shared<RecordValue>(DOMAINSTRUCT{});
  for (bool ok = TVR_DB_GetFirstDomain(db_, &std::get<DOMAINSTRUCT>(*domain)); ok;
       ok = TVR_DB_GetNextDomain(db_, &std::get<DOMAINSTRUCT>(*domain))) {
    // This reads the domain's lists and responders through the same handle in the middle of the
    // domain walk, so the walk must not be disturbed by reading other kinds.
    AddDomainNode(domain);
    domain = std::make_shared<RecordValue>(DOMAINSTRUCT{});
  }
  // The end of the walk looks the same whether the domains ran out or the store stopped answering;
  // the status tells them apart.
  const bool domainsCutShort = TVR_DB_GetLastStatus(db_) == TvrDbUnavailable;

  if (session.fullAdmin) {
    for (const auto& [image, textId] : {std::pair{ImageResponder, TextAutoResponders},
                                        std::pair{ImageAccount, TextRemoteAccounts},
                                        std::pair{ImageRoutes, TextStaticRoutes}}) {
      const std::string& t = texts_.Get(textId);
      // The null record marks these folders as global, and a folder's image number serves as its
      // kind.
      TreeNode* folder = Append(server, t, image, std::make_shared<TreeNodeData>(TreeNodeData{image, image, 0, t, nullptr}));
      AddPlaceholder(folder);
    }
  }
  // Reported last, so that the callback finds the tree complete but for the domains not read.
  if (domainsCutShort && unanswered_) unanswered_();
}

TreeNode* RecordTree::AddDomainNode(RecordPtr domain) {
  const DOMAINSTRUCT* d = std::get_if<DOMAINSTRUCT>(domain.get());
  if (d == nullptr || Server() == nullptr) return nullptr;
  std::string name = Bounded(Field(d->Name), kNodeTextMax);
  uint32_t image = (d->Flags & DomainFlagNtUsers) ? ImageNtDomain : ImageDomain;
  // An existing node for the name is taken over and given the new data and image, so adding a
  // domain twice refreshes it.
  TreeNode* node = FindDomainNode(name);
  node->image_ = image;
  node->data_ = std::make_shared<TreeNodeData>(TreeNodeData{KindDomain, image, 0, name, domain});
  // The node may have been announced with the plain domain image, or shown before with older data.
  if (observer_) observer_->NodeChanged(node);

  for (const auto& [image, textId] : {std::pair{ImageGroup, TextUsers}, std::pair{ImageList, TextMailingLists},
                                      std::pair{ImageResponder, TextAutoResponders}, std::pair{ImageProgram, TextExecutables},
                                      std::pair{ImageAccount, TextRemoteAccounts}}) {
    TreeNode* folder = FindOrAddChildNode(node, texts_.Get(textId), image, std::make_shared<RecordValue>(name));
    // A folder that already has children keeps them when the domain is added again.
    if (folder->children_.empty()) AddPlaceholder(folder);
    // Every domain's lists and responders are in the tree from the start:
    // the user pane offers them as choices.
    if (textId == TextMailingLists || textId == TextAutoResponders) LoadNode(folder);
  }
  return node;
}

// Looks without making anything, for callers that must not leave a new domain node behind.
TreeNode* RecordTree::FindExistingDomainNode(const std::string& name) const {
  TreeNode* server = Server();
  if (server == nullptr) return nullptr;
  for (const auto& child : server->children_)
    if (AsciiEqualNoCase(child->text_, name)) return child.get();
  return nullptr;
}

TreeNode* RecordTree::FindDomainNode(const std::string& name) {
  TreeNode* server = Server();
  if (server == nullptr) return nullptr;
  const size_t before = server->children_.size();
  TreeNode* node = FindOrAddChildNode(server, name, ImageDomain);
  auto& children = server->children_;
  // An unchanged child count means the node was found, and it is already in its place.
  if (children.size() == before || node != children.back().get()) return node;
  // Made now, as the server's last child: to its place among the domains.
  size_t place = 0;
  // With a.test, c.test and a global folder present, a new b.test starts at index 3. The walk
  // passes a.test, stops at c.test and gives place 1. It also stops at the first child that is no
  // domain, which keeps domains ahead of the global folders.
  while (place + 1 < children.size()) {
    const TreeNode& c = *children[place];
    const bool domain = c.image_ == ImageDomain || c.image_ == ImageNtDomain;
    if (!domain || AsciiCompareNoCase(c.text_, node->text_) > 0) break;
    ++place;
  }
  if (place + 1 == children.size()) return node;
  // The owning pointer is taken out before the insert, so the node itself does not move in memory
  // and `node` stays valid.
  std::unique_ptr<TreeNode> made = std::move(children.back());
  children.pop_back();
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(place), std::move(made));
  // The observer saw the node added at the end; this call tells it that the order has changed.
  if (observer_) observer_->ChildrenSorted(server);
  return node;
}

TreeNode* RecordTree::FindOrAddChildNode(TreeNode* parent, const std::string& text, int image, RecordPtr record) {
  // An empty text means the parent itself, not a child without a name.
  if (text.empty() || parent == nullptr) return parent;
  std::string wanted = Bounded(text, 255);
  for (const auto& child : parent->children_)
    if (AsciiEqualNoCase(Bounded(child->text_, 255), wanted)) return child.get();
  // A negative image asks for a search only, and the parent comes back when nothing matches.
  if (image < 0) return parent;
  auto u = static_cast<uint32_t>(image);
  return Append(parent, text, u,
                std::make_shared<TreeNodeData>(TreeNodeData{u, u, 0, Bounded(text, kNodeTextMax), std::move(record)}));
}

// The parent itself is the answer for "not found", so callers compare the result with what they
// passed in.
TreeNode* RecordTree::FindChildNodeByImage(TreeNode* parent, int image) {
  if (parent == nullptr || image < 0) return parent;
  for (const auto& child : parent->children_)
    if (child->image_ == static_cast<uint32_t>(image)) return child.get();
  return parent;
}

bool RecordTree::GetSelectedDomain(const TreeNode* node, std::string& name) {
  // The walk begins at the node itself, so a selected domain gives its own name.
  for (; node != nullptr; node = node->parent_)
    if (node->image_ == ImageDomain || node->image_ == ImageNtDomain) {
      name = node->text_;
      return true;
    }
  name.clear();
  return false;
}

std::string RecordTree::RecordDomain(const RecordValue& record) {
  if (auto* u = std::get_if<USERSTRUCT>(&record)) return Field(u->Domain);
  if (auto* l = std::get_if<LISTSTRUCT>(&record)) return Field(l->Domain);
  if (auto* a = std::get_if<AUTOSTRUCT>(&record)) return Field(a->Domain);
  if (auto* e = std::get_if<EXECSTRUCT>(&record)) return Field(e->Domain);
  if (auto* c = std::get_if<ACCOUNTSTRUCT>(&record)) return Field(c->Domain);
  // Routes have no domain; the empty text sends them to the server's folder.
  return "";
}

std::string RecordTree::RecordText(uint32_t, const RecordValue& record, const std::string& domain) {
  if (auto* u = std::get_if<USERSTRUCT>(&record)) return Field(u->Alias) + "@" + domain;
  if (auto* l = std::get_if<LISTSTRUCT>(&record)) return Field(l->Alias) + "@" + domain;
  if (auto* e = std::get_if<EXECSTRUCT>(&record)) return Field(e->Alias) + "@" + domain;
  if (auto* a = std::get_if<AUTOSTRUCT>(&record)) return Field(a->Name);
  if (auto* c = std::get_if<ACCOUNTSTRUCT>(&record)) return Field(c->Name);
  if (auto* r = std::get_if<ROUTESTRUCT>(&record)) return Field(r->Name);
  if (auto* m = std::get_if<LISTMEMBER>(&record)) return Field(m->Address) + " (" + Field(m->Name) + ")";
  if (auto* f = std::get_if<LISTFILE>(&record)) return Field(f->FileName) + " (" + Field(f->Description) + ")";
  return "";
}

uint32_t RecordTree::RecordImage(uint32_t kind, const RecordValue& record) {
  if (auto* r = std::get_if<ROUTESTRUCT>(&record)) {
    switch (r->Type) {
      case 0: return ImagePerson;
      case 1: return ImageHostRoute;
      case 2: return ImageDomainRoute;
      default: return ImageRoutes;
    }
  }
  // For records other than routes the kind number is also the image number.
  return kind;
}

TreeNode* RecordTree::AddRecordNode(TreeNode* folder, uint32_t kind, RecordPtr record) {
  std::string text = RecordText(kind, *record, RecordDomain(*record));
  uint32_t image = RecordImage(kind, *record);
  // Member rows are added under KindUser, so the kind cannot tell them from real users; the type
  // of the record does.
  bool isRecord = kind != KindListFile && !std::holds_alternative<LISTMEMBER>(*record);
  return Append(folder, text, image,
                std::make_shared<TreeNodeData>(TreeNodeData{kind, image, static_cast<uint8_t>(isRecord ? 1 : 0),
                                                            Bounded(text, kNodeTextMax), std::move(record)}));
}

// The trial run for PlaceRecordNode: it looks for a node with the same text but makes neither
// domain nor folder.
bool RecordTree::CanPlaceRecordNode(uint32_t kind, const RecordValue& record) const {
  const KindFolder* kf = FolderOfKind(kind);
  if (kf == nullptr || Server() == nullptr) return false;
  std::string domain = RecordDomain(record);
  std::string text = Bounded(RecordText(kind, record, domain), kNodeTextMax);
  TreeNode* parent = domain.empty() ? Server() : FindExistingDomainNode(domain);
  if (parent == nullptr) return true;  // placing makes the domain's node
  TreeNode* folder = FindChildNodeByImage(parent, static_cast<int>(kf->image));
  if (folder == parent) return true;
  for (const auto& child : folder->children_) {
    // A placeholder means the folder's records are not known yet, so no duplicate can be seen
    // here.
    if (!child->text_.empty() && child->text_[0] == '~') return true;
    if (AsciiEqualNoCase(child->text_, text)) return false;
  }
  return true;
}

bool RecordTree::PlaceRecordNode(const std::string& oldDomain, uint32_t kind, RecordPtr record) {
  const KindFolder* kf = FolderOfKind(kind);
  if (kf == nullptr || record == nullptr || Server() == nullptr) return false;
  std::string domain = RecordDomain(*record);
  std::string newText = Bounded(RecordText(kind, *record, domain), kNodeTextMax);
  std::string oldText = Bounded(RecordText(kind, *record, oldDomain), kNodeTextMax);

  TreeNode* parent = domain.empty() ? Server() : FindDomainNode(domain);
  TreeNode* folder = FindChildNodeByImage(parent, static_cast<int>(kf->image));
  // Getting the parent back means it has no such folder yet. A new one gets the domain's name as
  // its record, which later serves as the filter when it is read.
  if (folder == parent)
    folder = FindOrAddChildNode(parent, texts_.Get(kf->textId), static_cast<int>(kf->image),
                                domain.empty() ? nullptr : std::make_shared<RecordValue>(domain));

  for (const auto& child : folder->children_) {
    if (!child->text_.empty() && child->text_[0] == '~') return true;  // not loaded: shows when it is
    // The name is taken: nothing is added, and the record's former node stays.
    if (AsciiEqualNoCase(child->text_, newText)) return false;
  }
  AddRecordNode(folder, kind, record);

  // The node under the previous domain goes. A record that had no place yet
  // ("~") has nothing to remove, and looking its domain up must not make a
  // node for it.
  if (!oldDomain.empty() && !AsciiEqualNoCase(oldDomain, domain)) {
    if (TreeNode* oldParent = FindExistingDomainNode(oldDomain)) {
      TreeNode* oldFolder = FindChildNodeByImage(oldParent, static_cast<int>(kf->image));
      if (oldFolder != oldParent)
        for (const auto& child : oldFolder->children_)
          if (AsciiEqualNoCase(child->text_, oldText)) {
            // The deletion changes the vector being walked, so the loop must end right after it.
            DeleteNode(child.get());
            break;
          }
    }
  }
  return true;
}

int RecordTree::FolderTextId(const TreeNode* node) const {
  if (node == nullptr || !node->data_ || node->data_->IsRecord) return 0;
  // Folders are recognised by their text, whatever domain they belong to; 0 means the node is none
  // of them.
  for (const KindFolder& f : kKindFolders)
    if (AsciiEqualNoCase(node->text_, texts_.Get(f.textId))) return f.textId;
  return 0;
}

bool RecordTree::IsMembersOrFiles(const TreeNode* node) const {
  // The image alone is not enough, because a domain's users folder has the same one as a members
  // folder.
  return node != nullptr && ((node->image_ == ImageGroup && AsciiEqualNoCase(node->text_, texts_.Get(TextMembers))) ||
                             (node->image_ == ImageFilesFolder && AsciiEqualNoCase(node->text_, texts_.Get(TextFiles))));
}

void RecordTree::LoadNode(TreeNode* node) {
  // Members and files folders are filled through their list's node, which holds the names of the
  // files to read.
  if (node == nullptr || !node->data_ || IsMembersOrFiles(node)) return;
  if (node->data_->IsRecord && node->data_->Kind == KindList) {
    LoadListFolders(node);
    return;
  }
  if (node->data_->IsRecord) return;
  if (int textId = FolderTextId(node)) LoadFolder(node, textId);
}

// Reads one folder's records: each into a fresh buffer that its node then
// owns, under the busy cursor, after the placeholder went. `first` and
// `next` fill a record and say whether there was one; `keep` chooses.
template <typename T, typename First, typename Next, typename Keep>
void RecordTree::ReadRecords(TreeNode* folder, uint32_t kind, First first, Next next, Keep keep) {
  if (busy_) busy_(true);
  DropPlaceholders(folder);
  std::vector<TreeNode*> added;
  auto rec = std::make_shared<RecordValue>(T{});
  for (bool ok = first(&std::get<T>(*rec)); ok; ok = next(&std::get<T>(*rec))) {
    // A record that is not kept leaves the buffer free for the next read; a new one is made only
    // after a node has taken it.
    if (!keep(std::get<T>(*rec))) continue;
    TreeNode* node = AddRecordNode(folder, kind, rec);
    added.push_back(node);
    // A mailing list shows its members and files as folders of its own,
    // read when the list is opened.
    if constexpr (std::is_same_v<T, LISTSTRUCT>) {
      // The placeholder makes the new folder count as not loaded, so opening the list reads it.
      AddPlaceholder(FindOrAddChildNode(node, texts_.Get(TextMembers), ImageGroup));
      AddPlaceholder(FindOrAddChildNode(node, texts_.Get(TextFiles), ImageFilesFolder));
    }
    rec = std::make_shared<RecordValue>(T{});
  }
  // A walk the store cut short is no end of the records: the folder is not
  // shown with some of them as if that were all.
  if (TVR_DB_GetLastStatus(db_) == TvrDbUnavailable) {
    // Deleting a list's node takes its two folders along. The placeholder put back afterwards
    // makes the next opening try again.
    for (TreeNode* node : added) DeleteNode(node);
    AddPlaceholder(folder);
    // The busy state ends before the callback runs, so that a message it may show does not appear
    // under the busy cursor.
    if (busy_) busy_(false);
    if (unanswered_) unanswered_();
    return;
  }
  if (busy_) busy_(false);
}

namespace {

const auto kAll = [](const auto&) { return true; };

// Responders and accounts live in a domain's folder or, global, in the
// server's: each folder keeps only its own.
bool KeepScoped(const std::string& folderDomain, const char* domain, bool global) {
  // A global folder keeps records with the global flag. A domain's folder refuses those even when
  // their domain field matches, so a record does not show in both places.
  if (folderDomain.empty()) return global;
  return !global && AsciiEqualNoCase(Field(domain, 128), folderDomain);
}

}  // namespace

void RecordTree::LoadListFolders(TreeNode* listNode) {
  const LISTSTRUCT* list = RecordAs<LISTSTRUCT>(*listNode->data_);
  if (list == nullptr) return;
  TreeNode* members = FindOrAddChildNode(listNode, texts_.Get(TextMembers), ImageGroup);
  TreeNode* files = FindOrAddChildNode(listNode, texts_.Get(TextFiles), ImageFilesFolder);
  // Copies of the two names, which the calls below use until their walks have ended.
  const std::string memberFile = Field(list->MemberFile), indexFile = Field(list->IndexFile);
  // Each folder is checked for itself, so one whose reading failed is tried again without reading
  // the other anew.
  if (members->NeedsLoad())
    ReadRecords<LISTMEMBER>(
        members, KindUser, [&](LISTMEMBER* m) { return TVR_DB_GetFirstListMember(db_, m, memberFile.c_str()); },
        [&](LISTMEMBER* m) { return TVR_DB_GetNextListMember(db_, m, memberFile.c_str()); }, kAll);
  if (files->NeedsLoad())
    ReadRecords<LISTFILE>(
        files, KindListFile, [&](LISTFILE* f) { return TVR_DB_GetFirstListFile(db_, f, indexFile.c_str()); },
        [&](LISTFILE* f) { return TVR_DB_GetNextListFile(db_, f, indexFile.c_str()); }, kAll);
}

void RecordTree::LoadFolder(TreeNode* folder, int textId) {
  if (!folder->NeedsLoad()) return;
  // The folder's domain is the listing's filter; global folders list all.
  const std::string domain = FolderDomain(*folder->data_);
  // Points into `domain`, which must live until the reading is done.
  const char* filter = domain.c_str();
  // Turns a library call that takes the handle and a record into one that takes the record alone,
  // as ReadRecords expects.
  auto next = [this](auto fn) { return [this, fn](auto* r) { return fn(db_, r); }; };
  switch (textId) {
    case TextUsers:
      ReadRecords<USERSTRUCT>(folder, KindUser, [&](USERSTRUCT* r) { return TVR_DB_GetFirstUser(db_, r, filter); },
                              next(TVR_DB_GetNextUser), kAll);
      break;
    case TextMailingLists:
      ReadRecords<LISTSTRUCT>(folder, KindList, [&](LISTSTRUCT* r) { return TVR_DB_GetFirstList(db_, r, filter); },
                              next(TVR_DB_GetNextList), kAll);
      break;
    case TextExecutables:
      ReadRecords<EXECSTRUCT>(folder, KindExec, [&](EXECSTRUCT* r) { return TVR_DB_GetFirstExec(db_, r, filter); },
                              next(TVR_DB_GetNextExec), kAll);
      break;
    case TextStaticRoutes:
      // Routes belong to no domain, so this call takes no filter.
      ReadRecords<ROUTESTRUCT>(folder, KindRoute, [&](ROUTESTRUCT* r) { return TVR_DB_GetFirstRoute(db_, r); },
                               next(TVR_DB_GetNextRoute), kAll);
      break;
    case TextAutoResponders:
      // For the global folder the filter is empty and lets the domains' responders through as
      // well; KeepScoped sorts them out. The accounts below work the same way.
      ReadRecords<AUTOSTRUCT>(
          folder, KindAuto, [&](AUTOSTRUCT* r) { return TVR_DB_GetFirstAuto(db_, r, filter); }, next(TVR_DB_GetNextAuto),
          [&](const AUTOSTRUCT& a) { return KeepScoped(domain, a.Domain, (a.Flags & AutoFlagGlobal) != 0); });
      break;
    case TextRemoteAccounts:
      ReadRecords<ACCOUNTSTRUCT>(
          folder, KindAccount, [&](ACCOUNTSTRUCT* r) { return TVR_DB_GetFirstAccount(db_, r, filter); },
          next(TVR_DB_GetNextAccount),
          [&](const ACCOUNTSTRUCT& c) { return KeepScoped(domain, c.Domain, (c.Flags & AccountFlagGlobal) != 0); });
      break;
    default: break;
  }
}

}  // namespace usermgr
