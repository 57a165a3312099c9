// The chat's flow: the messages of this visit, what is in flight, and the
// epoch that makes a late reply for an ended conversation harmless.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { aiApi, type AiStatus } from '../../api/ai';
import { VelmorError } from '../../lib/bridge';
import { buildChatMessages, chatDestination, chatText, isAvailabilityFailure, localId, readChatReply, type ConversationMessage } from './ai-model';
import { aiHistoryKeys, aiContextQuery } from './queries';

export type ConversationOptions = {
  status: AiStatus | null;
  available: boolean;
  refetchStatus: () => void;
  // Called on the next frame after an exchange, to put the focus back.
  afterExchange: () => void;
};

export function useConversation({ status, available, refetchStatus, afterExchange }: ConversationOptions) {
  const client = useQueryClient();
  const [messages, setMessages] = useState<ConversationMessage[]>([]);
  const [sending, setSending] = useState(false);
  // Refs beside the state: a second Enter in the same frame must see the first.
  const messagesRef = useRef<ConversationMessage[]>([]);
  const sendingRef = useRef(false);
  const epochRef = useRef(0);
  const latest = useRef({ status, refetchStatus, afterExchange });
  useEffect(() => {
    latest.current = { status, refetchStatus, afterExchange };
  });

  const commit = useCallback((next: ConversationMessage[]) => {
    messagesRef.current = next;
    setMessages(next);
  }, []);
  const setInFlight = useCallback((value: boolean) => {
    sendingRef.current = value;
    setSending(value);
  }, []);

  const request = useCallback(
    async (list: ConversationMessage[]) => {
      const epoch = epochRef.current;
      // The host in force when the request leaves is the one the disclosure names.
      const sentTo = chatDestination(latest.current.status);
      setInFlight(true);
      let outcome: ConversationMessage;
      try {
        outcome = readChatReply(await aiApi.chat(buildChatMessages(list)), sentTo);
      } catch (reason) {
        const error = VelmorError.from(reason);
        outcome = { id: localId('error'), role: 'error', error };
        if (epoch === epochRef.current && isAvailabilityFailure(error)) latest.current.refetchStatus();
      }
      if (epoch !== epochRef.current) return;
      commit([...messagesRef.current, outcome]);
      setInFlight(false);
      void client.invalidateQueries({ queryKey: aiHistoryKeys.all });
      void client.invalidateQueries({ queryKey: aiContextQuery.queryKey });
      requestAnimationFrame(() => latest.current.afterExchange());
    },
    [client, commit, setInFlight],
  );

  // False when nothing was sent (blank, in flight or unavailable).
  const send = useCallback(
    (text: string): boolean => {
      const content = chatText(text);
      if (content === '' || sendingRef.current || !available) return false;
      const list: ConversationMessage[] = [...messagesRef.current, { id: localId('user'), role: 'user', content }];
      commit(list);
      void request(list);
      return true;
    },
    [available, commit, request],
  );

  const canRetry = (message: ConversationMessage) =>
    message.role === 'error' && messages.at(-1) === message && !sending && available;

  const retry = useCallback(() => {
    const last = messagesRef.current.at(-1);
    if (last?.role !== 'error' || sendingRef.current || !available) return;
    const list = messagesRef.current.slice(0, -1);
    commit(list);
    void request(list);
  }, [available, commit, request]);

  const reset = useCallback(() => {
    epochRef.current += 1;
    commit([]);
    setInFlight(false);
  }, [commit, setInFlight]);

  return { messages, sending, send, retry, canRetry, reset };
}
