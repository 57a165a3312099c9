// The item browser: an optional category rail, the filtered item list and the
// selected item's detail. Lists and details carry presence flags only.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { KeySquare, Layers, Search, ShieldCheck, Star, Timer, Trash2, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Link, useLocation, useNavigate } from 'react-router';
import { toast } from 'sonner';
import { vaultApi, type ItemDetail, type ItemKind, type ItemSummary } from '../../api/vault';
import { Badge, Kbd } from '../../components/ui/badges';
import { Button, IconButton } from '../../components/ui/button';
import { ConfirmDialog } from '../../components/ui/dialogs';
import { MenuButton } from '../../components/ui/menu-button';
import { EmptyState, ErrorState } from '../../components/ui/panels';
import { Skeleton, SkeletonList } from '../../components/ui/progress';
import { LongList, useWindowBoundedHeight } from '../../components/ui/virtual-list';
import { cx, toneTint } from '../../components/ui/tone';
import { VelmorError } from '../../lib/bridge';
import { describeError } from '../../lib/errors';
import { formatDate, formatRelativeTime } from '../../lib/format';
import { ItemEditor } from './editor';
import { KindFields, NotesSection } from './item-fields';
import { vaultItemQuery, vaultItemsQuery, vaultQueryKeys } from './queries';
import { ITEM_KINDS, ItemKindMeta, websiteHost } from './vocabulary';

export type Category = 'all' | 'favorites' | ItemKind;

export type ItemFilter = { category: Category; search: string; tag: string | null };

// The items that pass the category, the tag and the search (trimmed, in lower
// case, over title, subtitle, websites and tags).
export function filterItems(items: readonly ItemSummary[], { category, search, tag }: ItemFilter): ItemSummary[] {
  const needle = search.trim().toLowerCase();
  return items.filter((item) => {
    if (category === 'favorites' && !item.favorite) return false;
    if (category !== 'all' && category !== 'favorites' && item.kind !== category) return false;
    if (tag !== null && !item.tags.includes(tag)) return false;
    if (needle === '') return true;
    return [item.title, item.subtitle, ...item.urls, ...item.tags].some((text) => text.toLowerCase().includes(needle));
  });
}

// The rail's counts in one pass over the items.
export function categoryCounts(items: readonly ItemSummary[]): Record<'favorites' | ItemKind, number> {
  const counts = { favorites: 0, login: 0, credit_card: 0, secure_note: 0, identity: 0, wifi: 0 };
  for (const item of items) {
    counts[item.kind] += 1;
    if (item.favorite) counts.favorites += 1;
  }
  return counts;
}

export function itemSubtitle(item: Pick<ItemSummary, 'kind' | 'subtitle' | 'urls'>): string {
  if (item.subtitle !== '') return item.subtitle;
  const first = item.kind === 'login' ? item.urls[0] : undefined;
  if (first !== undefined) return websiteHost(first);
  return ItemKindMeta[item.kind].label;
}

const avatarSize = { sm: 'size-7 text-[12px]', md: 'size-9 text-[14px]', lg: 'size-12 text-[18px]' } as const;

export function ItemAvatar({ kind, title, size = 'md' }: { kind: ItemKind; title: string; size?: keyof typeof avatarSize }) {
  const meta = ItemKindMeta[kind];
  const initial = kind === 'login' ? title.trim().charAt(0).toUpperCase() : '';
  const Icon = meta.icon;
  return (
    <span aria-hidden className={cx('inline-flex shrink-0 items-center justify-center rounded-[8px] font-semibold', toneTint[meta.tone], avatarSize[size])}>
      {initial !== '' ? initial : <Icon className={size === 'lg' ? 'size-6' : 'size-4'} />}
    </span>
  );
}

function errorToast(error: unknown) {
  const { title, description } = describeError(error);
  toast.error(title, { description });
}

function NewItemButton({ kinds, onChoose }: { kinds: readonly ItemKind[]; onChoose: (kind: ItemKind) => void }) {
  const only = kinds.length === 1 ? kinds[0] : undefined;
  if (only !== undefined) {
    return (
      <Button variant="primary" size="sm" onClick={() => onChoose(only)}>
        New {ItemKindMeta[only].label}
      </Button>
    );
  }
  return (
    <MenuButton
      label="New Item"
      variant="primary"
      size="sm"
      entries={kinds.map((kind) => {
        const Icon = ItemKindMeta[kind].icon;
        return { key: kind, label: ItemKindMeta[kind].label, icon: <Icon className="size-4" />, onSelect: () => onChoose(kind) };
      })}
    />
  );
}

function CategoryButton({ active, icon, label, count, onClick }: { active: boolean; icon: ReactNode; label: string; count: number; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-current={active ? 'true' : undefined}
      onClick={onClick}
      className={cx(
        'flex w-full items-center gap-2 rounded-[7px] px-2.5 py-1.5 text-left text-[13px]',
        active ? 'bg-accent-soft font-medium text-accent' : 'text-text hover:bg-surface-hover',
      )}
    >
      <span aria-hidden className="shrink-0">{icon}</span>
      <span className="flex-1 truncate">{label}</span>
      <span className="text-[12px] text-text-3 tabular-nums">{count}</span>
    </button>
  );
}

type ItemListRowProps = {
  item: ItemSummary;
  selected: boolean;
  tabbable: boolean;
  // Set when the keyboard moved the selection here: the row takes the focus
  // once it is drawn (a virtualised row may be drawn a frame later).
  wantsFocus: boolean;
  onFocused: () => void;
  onSelect: () => void;
  onKeyDown: (event: KeyboardEvent) => void;
};

function ItemListRow({ item, selected, tabbable, wantsFocus, onFocused, onSelect, onKeyDown }: ItemListRowProps) {
  const row = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!wantsFocus) return;
    row.current?.focus();
    onFocused();
  }, [wantsFocus, onFocused]);
  return (
    <div
      ref={row}
      role="option"
      aria-selected={selected}
      data-item-id={item.id}
      tabIndex={tabbable ? 0 : -1}
      onClick={onSelect}
      onKeyDown={onKeyDown}
      className={cx(
        'flex h-[52px] cursor-default items-center gap-2.5 rounded-[8px] px-2.5 outline-none focus-visible:shadow-[inset_0_0_0_2px_var(--accent)]',
        selected ? 'bg-accent-soft' : 'hover:bg-surface-hover',
      )}
    >
      <ItemAvatar kind={item.kind} title={item.title} />
      <div className="min-w-0 flex-1">
        <div className="truncate font-medium">{item.title}</div>
        <div className="truncate text-[12px] text-text-2">{itemSubtitle(item)}</div>
      </div>
      {item.hasTotp && <Timer role="img" aria-label="Has one-time code" className="size-3.5 shrink-0 text-text-3" />}
      {item.favorite && <Star role="img" aria-label="Favorite" className="size-3.5 shrink-0 fill-warning text-warning" />}
    </div>
  );
}

type DetailPaneProps = { id: string; onEdit: (item: ItemDetail) => void; onDeleted: (id: string) => void; onLocked: () => void };

function ItemDetailPane({ id, onEdit, onDeleted, onLocked }: DetailPaneProps) {
  const client = useQueryClient();
  const detail = useQuery(vaultItemQuery(id));
  const [favoriteBusy, setFavoriteBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const locked = detail.error !== null && VelmorError.from(detail.error).kind === 'VaultLocked';
  useEffect(() => {
    if (locked) onLocked();
  }, [locked, onLocked]);

  if (detail.isPending) {
    return (
      <div role="status" aria-busy="true" aria-label="Loading item" className="flex flex-col gap-3 p-6">
        <Skeleton className="size-12" />
        <Skeleton className="h-5 w-1/2" />
        <Skeleton className="h-24 w-full" />
      </div>
    );
  }
  if (detail.isError || detail.data === undefined) return <ErrorState error={detail.error} onRetry={() => void detail.refetch()} />;
  const item = detail.data;

  const toggleFavorite = async () => {
    setFavoriteBusy(true);
    try {
      client.setQueryData(vaultQueryKeys.item(item.id), await vaultApi.toggleFavorite(item.id));
      void client.invalidateQueries({ queryKey: vaultQueryKeys.items });
    } catch (error) {
      errorToast(error);
    } finally {
      setFavoriteBusy(false);
    }
  };

  const remove = async () => {
    setDeleting(true);
    try {
      await vaultApi.remove(item.id);
      setConfirming(false);
      client.removeQueries({ queryKey: vaultQueryKeys.item(item.id) });
      void client.invalidateQueries({ queryKey: vaultQueryKeys.items });
      void client.invalidateQueries({ queryKey: vaultQueryKeys.status });
      void client.invalidateQueries({ queryKey: vaultQueryKeys.health });
      toast.success('Item deleted');
      onDeleted(item.id);
    } catch (error) {
      errorToast(error);
    } finally {
      setDeleting(false);
    }
  };

  const favoriteLabel = item.favorite ? 'Remove from favorites' : 'Add to favorites';
  return (
    <div className="flex flex-col gap-5 p-6">
      <header className="flex items-start gap-3">
        <ItemAvatar kind={item.kind} title={item.title} size="lg" />
        <div className="min-w-0 flex-1">
          <h2 className="text-[20px] font-semibold break-words select-text">{item.title}</h2>
          <div className="mt-1 flex flex-wrap gap-1.5">
            <Badge>{ItemKindMeta[item.kind].label}</Badge>
            {item.tags.map((tag) => (
              <Badge key={tag} tone="accent">
                {tag}
              </Badge>
            ))}
          </div>
        </div>
        <div className="flex items-center gap-1">
          <IconButton
            label={favoriteLabel}
            aria-pressed={item.favorite}
            disabled={favoriteBusy}
            icon={<Star className={cx('size-4', item.favorite && 'fill-warning text-warning')} />}
            onClick={() => void toggleFavorite()}
          />
          <Button size="sm" onClick={() => onEdit(item)}>
            Edit
          </Button>
          <IconButton label="Delete item" icon={<Trash2 className="size-4" />} onClick={() => setConfirming(true)} />
        </div>
      </header>
      <KindFields item={item} />
      <NotesSection item={item} />
      <p className="text-[12px] text-text-3">
        Created {formatDate(item.createdAt)} · Updated {formatRelativeTime(item.updatedAt)}
      </p>
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title={`Delete “${item.title}”?`}
        description="The item is permanently erased from Velmor Vault. This can't be undone."
        confirmLabel="Delete item"
        destructive
        busy={deleting}
        loading={deleting}
        onConfirm={() => void remove()}
      />
    </div>
  );
}

// Up to this many items the list is plain; longer lists draw only the rows in view.
const PLAIN_LIST_LIMIT = 200;
const ROW_HEIGHT = 52;
const ROW_GAP = 2;
const EXTRA_ROWS = 8;

export type VaultBrowserProps = { kinds?: readonly ItemKind[]; showRail?: boolean; actions?: ReactNode };

export function VaultBrowser({ kinds = ITEM_KINDS, showRail = false, actions }: VaultBrowserProps) {
  const client = useQueryClient();
  const location = useLocation();
  const navigate = useNavigate();
  const singleKind = kinds.length === 1 ? (kinds[0] ?? null) : null;
  const defaultCategory: Category = singleKind ?? 'all';
  const [category, setCategory] = useState<Category>(defaultCategory);
  const [search, setSearch] = useState('');
  const [tag, setTag] = useState<string | null>(null);
  const arrivingId = (location.state as { itemId?: unknown } | null)?.itemId;
  const [selectedId, setSelectedId] = useState<string | null>(typeof arrivingId === 'string' ? arrivingId : null);
  const [editor, setEditor] = useState<{ kind: ItemKind; item?: ItemDetail } | null>(null);
  const [editorOpen, setEditorOpen] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const listHeight = useWindowBoundedHeight(0, 320);
  const list = useQuery(vaultItemsQuery);

  const markLocked = useCallback(() => void client.invalidateQueries({ queryKey: vaultQueryKeys.status }), [client]);
  const listLocked = list.error !== null && VelmorError.from(list.error).kind === 'VaultLocked';
  useEffect(() => {
    if (listLocked) markLocked();
  }, [listLocked, markLocked]);

  // Arriving with an item selects it, shows it whatever the filters were and
  // leaves no state behind for the back button.
  const [arrivalKey, setArrivalKey] = useState<string | null>(null);
  if (typeof arrivingId === 'string' && arrivalKey !== location.key) {
    setArrivalKey(location.key);
    setSelectedId(arrivingId);
    setCategory(defaultCategory);
    setSearch('');
    setTag(null);
  }
  useEffect(() => {
    if (typeof arrivingId === 'string') void navigate(location.pathname, { replace: true, state: null });
  }, [arrivingId, location.pathname, navigate]);

  const own = useMemo(() => (list.data ?? []).filter((item) => kinds.includes(item.kind)), [list.data, kinds]);
  const tags = useMemo(() => [...new Set(own.flatMap((item) => item.tags))].sort((a, b) => a.localeCompare(b)), [own]);
  const visible = useMemo(() => filterItems(own, { category, search, tag }), [own, category, search, tag]);

  // Keep a valid selection and a tag that still exists, once the list is
  // current (a just-saved item is not in the list being read again yet).
  if (list.data !== undefined && !list.isFetching) {
    if (selectedId === null || !own.some((item) => item.id === selectedId)) {
      const next = visible[0]?.id ?? null;
      if (next !== selectedId) setSelectedId(next);
    }
    if (tag !== null && !tags.includes(tag)) setTag(null);
  }

  const newKind: ItemKind = category !== 'all' && category !== 'favorites' ? category : (kinds[0] ?? 'login');
  const openNew = useCallback((kind: ItemKind) => {
    setEditor({ kind });
    setEditorOpen(true);
  }, []);

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (!event.ctrlKey || event.altKey || event.shiftKey) return;
      if (editorOpen || document.querySelector('[role="dialog"], [role="alertdialog"]') !== null) return;
      const key = event.key.toLowerCase();
      if (key === 'n') {
        event.preventDefault();
        openNew(newKind);
      } else if (key === 'f') {
        event.preventDefault();
        searchRef.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [editorOpen, newKind, openNew]);

  const [focusId, setFocusId] = useState<string | null>(null);
  const focusTaken = useCallback(() => setFocusId(null), []);
  const step = (delta: number) => {
    if (visible.length === 0) return;
    const index = visible.findIndex((item) => item.id === selectedId);
    const next = visible[Math.max(0, Math.min(visible.length - 1, index === -1 ? 0 : index + delta))];
    if (next === undefined) return;
    setSelectedId(next.id);
    setFocusId(next.id);
  };
  const onRowKey = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      step(event.key === 'ArrowDown' ? 1 : -1);
    }
  };

  const onDeleted = (id: string) => {
    const index = visible.findIndex((item) => item.id === id);
    const next = visible[index + 1] ?? visible[index - 1] ?? null;
    setSelectedId(next?.id ?? null);
  };
  const onSaved = (item: ItemDetail) => {
    setSearch('');
    setTag(null);
    setSelectedId(item.id);
  };

  const categoryTitle =
    category === 'all' ? (singleKind !== null ? ItemKindMeta[singleKind].plural : 'All Items') : category === 'favorites' ? 'Favorites' : ItemKindMeta[category].plural;
  const selectedIndex = visible.findIndex((item) => item.id === selectedId);
  const tabbableId = selectedId !== null && visible.some((item) => item.id === selectedId) ? selectedId : visible[0]?.id;
  const selectedOwn = selectedId !== null && own.some((item) => item.id === selectedId);
  const headingId = 'vault-list-heading';
  const NewKindIcon = ItemKindMeta[newKind].icon;

  let listBody: ReactNode;
  if (list.isPending) listBody = <SkeletonList rows={6} />;
  else if (list.isError) listBody = <ErrorState error={list.error} onRetry={() => void list.refetch()} />;
  else if (visible.length === 0) {
    const filtered = search.trim() !== '' || tag !== null;
    listBody = (
      <div className="px-3 py-8 text-center text-[13px] text-text-2">
        {own.length === 0 ? (
          'No items yet.'
        ) : filtered ? (
          <>
            Nothing matches {search.trim() !== '' ? `“${search.trim()}”` : 'that tag'}.{' '}
            <button
              type="button"
              className="text-accent hover:underline"
              onClick={() => {
                setSearch('');
                setTag(null);
              }}
            >
              Clear search
            </button>
          </>
        ) : (
          'Nothing in this category yet.'
        )}
      </div>
    );
  }

  const counts = useMemo(() => categoryCounts(own), [own]);
  return (
    <div className="flex min-h-[520px] flex-1 overflow-hidden rounded-[12px] border border-border bg-surface">
      {showRail && (
        <nav aria-label="Vault categories" className="flex w-[200px] shrink-0 flex-col gap-0.5 border-r border-border bg-surface-2 p-2">
          <CategoryButton active={category === 'all'} icon={<Layers className="size-4" />} label="All Items" count={own.length} onClick={() => setCategory('all')} />
          <CategoryButton active={category === 'favorites'} icon={<Star className="size-4" />} label="Favorites" count={counts.favorites} onClick={() => setCategory('favorites')} />
          <hr className="my-1.5 border-border" />
          {kinds.map((kind) => {
            const Icon = ItemKindMeta[kind].icon;
            return (
              <CategoryButton key={kind} active={category === kind} icon={<Icon className="size-4" />} label={ItemKindMeta[kind].plural} count={counts[kind]} onClick={() => setCategory(kind)} />
            );
          })}
          <Link to="/vault/passkeys" className="flex items-center gap-2 rounded-[7px] px-2.5 py-1.5 text-[13px] hover:bg-surface-hover">
            <KeySquare aria-hidden className="size-4" />
            Passkeys
          </Link>
          <div className="flex-1" />
          <Link to="/vault/health" className="flex items-center gap-2 rounded-[7px] px-2.5 py-1.5 text-[13px] hover:bg-surface-hover">
            <ShieldCheck aria-hidden className="size-4" />
            Password Health
          </Link>
        </nav>
      )}
      <div className="flex w-[300px] shrink-0 flex-col border-r border-border">
        <div className="flex flex-col gap-2 border-b border-border p-3">
          <div className="flex items-center gap-2">
            <h2 id={headingId} className="flex-1 truncate font-semibold">
              {categoryTitle}
              {list.data !== undefined && <span className="ml-1.5 font-normal text-text-3">{visible.length}</span>}
            </h2>
            {actions}
            <NewItemButton kinds={kinds} onChoose={openNew} />
          </div>
          <div className="relative">
            <Search aria-hidden className="absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-text-3" />
            <input
              ref={searchRef}
              type="search"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Escape') {
                  event.preventDefault();
                  setSearch('');
                } else if (event.key === 'ArrowDown') {
                  event.preventDefault();
                  step(selectedId !== null && visible.some((item) => item.id === selectedId) ? 1 : 0);
                }
              }}
              placeholder="Search titles, websites, tags"
              aria-label="Search vault"
              spellCheck={false}
              className="h-8 w-full rounded-[7px] border border-border-strong bg-surface pr-14 pl-8 text-[13px] outline-none placeholder:text-[12px] placeholder:text-text-3 focus:border-accent"
            />
            <span className="absolute top-1/2 right-2 -translate-y-1/2">
              <Kbd>Ctrl+F</Kbd>
            </span>
          </div>
          {tags.length > 0 && (
            <div role="group" aria-label="Filter by tag" className="flex flex-wrap gap-1">
              {tags.map((name) => (
                <button
                  key={name}
                  type="button"
                  aria-pressed={tag === name}
                  onClick={() => setTag(tag === name ? null : name)}
                  className={cx(
                    'inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-[12px]',
                    tag === name ? 'border-accent bg-accent-soft text-accent' : 'border-border text-text-2 hover:bg-surface-hover',
                  )}
                >
                  {name}
                  {tag === name && <X aria-hidden className="size-3" />}
                </button>
              ))}
            </div>
          )}
        </div>
        <div role="listbox" aria-labelledby={headingId} className="flex min-h-0 flex-1 flex-col">
          {listBody ?? (
            <LongList
              items={visible}
              rowKey={(item) => item.id}
              renderRow={(item) => (
                <ItemListRow
                  item={item}
                  selected={item.id === selectedId}
                  tabbable={item.id === tabbableId}
                  wantsFocus={item.id === focusId}
                  onFocused={focusTaken}
                  onSelect={() => setSelectedId(item.id)}
                  onKeyDown={onRowKey}
                />
              )}
              plainLimit={PLAIN_LIST_LIMIT}
              plainClassName="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto p-2"
              estimateSize={ROW_HEIGHT + ROW_GAP}
              fixedSize
              overscan={EXTRA_ROWS}
              maxHeight={listHeight}
              className="min-h-0 flex-1 px-2"
              activeIndex={selectedIndex}
            />
          )}
        </div>
      </div>
      <div className="min-w-0 flex-1 overflow-y-auto">
        {selectedOwn && selectedId !== null ? (
          <ItemDetailPane
            key={selectedId}
            id={selectedId}
            onEdit={(item) => {
              setEditor({ kind: item.kind, item });
              setEditorOpen(true);
            }}
            onDeleted={onDeleted}
            onLocked={markLocked}
          />
        ) : (
          !list.isPending &&
          !list.isError && (
            <EmptyState
              icon={<NewKindIcon className="size-5" />}
              title={own.length === 0 ? `Add your first ${ItemKindMeta[newKind].label.toLowerCase()}` : 'Select an item'}
              description={
                own.length === 0
                  ? "Items are encrypted on this computer with your vault key before they're stored."
                  : 'Choose an item from the list to see its details.'
              }
              action={
                own.length === 0 ? (
                  <Button variant="primary" onClick={() => openNew(newKind)}>
                    New {ItemKindMeta[newKind].label}
                  </Button>
                ) : undefined
              }
            />
          )
        )}
      </div>
      {editor !== null && (
        <ItemEditor open={editorOpen} onOpenChange={setEditorOpen} kind={editor.kind} item={editor.item} onSaved={onSaved} />
      )}
    </div>
  );
}


