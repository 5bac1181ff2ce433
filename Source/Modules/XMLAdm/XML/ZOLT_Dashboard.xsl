<?xml version="1.0" encoding="UTF-8"?>
<!-- The dashboard: the application's figures, the two switches, every pool with its
     collections (each with its control actions) and its waiting requests, and the program's
     and plug-ins' dates. Every control action answers with this page again. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>

  <xsl:template name="stats">
    <xsl:param name="node"/>
    <td><xsl:value-of select="$node/CPUTime"/></td>
    <td><xsl:value-of select="$node/RequestCount"/></td>
    <td><xsl:value-of select="$node/LastCPUTime"/></td>
    <td><xsl:value-of select="$node/MinCPU"/></td>
    <td><xsl:value-of select="$node/MaxCPU"/></td>
    <td><xsl:value-of select="$node/AverageTime"/></td>
  </xsl:template>

  <!-- A one-button form posting action with the pool and the given index parameter. -->
  <xsl:template name="control">
    <xsl:param name="action"/>
    <xsl:param name="label"/>
    <xsl:param name="pool"/>
    <xsl:param name="name" select="'MODULE_INDEX'"/>
    <xsl:param name="value"/>
    <xsl:param name="extraName"/>
    <xsl:param name="extraValue"/>
    <form method="post" action="{$action}" class="control">
      <input type="hidden" name="ZOLT_Pool" value="{$pool}"/>
      <xsl:if test="$name != ''">
        <input type="hidden" name="{$name}" value="{$value}"/>
      </xsl:if>
      <xsl:if test="$extraName != ''">
        <input type="hidden" name="{$extraName}" value="{$extraValue}"/>
      </xsl:if>
      <button type="submit"><xsl:value-of select="$label"/></button>
    </form>
  </xsl:template>

  <xsl:template match="/">
    <xsl:variable name="doc" select="*"/>
    <html>
      <head>
        <title>Dashboard</title>
        <style>
          body { font-family: sans-serif; font-size: 13px; }
          table { border-collapse: collapse; margin-bottom: 1em; }
          th, td { border: 1px solid #aab; padding: 2px 6px; vertical-align: top; }
          th { background: #dde; }
          form.control { display: inline; margin: 0 2px 0 0; }
          /* The call stacks' long lines would push the actions out of the window. */
          table.collections td:nth-child(11) { font-size: 11px; min-width: 20em; max-width: 28em; overflow-wrap: anywhere; }
          table.collections td:nth-child(13) { white-space: nowrap; }
          .busy { background: #fec; }
          .killed { color: #b00; }
        </style>
      </head>
      <body>
        <h2>Dashboard</h2>
        <p>Seen from <span id="remote-host"><xsl:value-of select="$doc/RemoteHost"/></span></p>

        <table id="switches">
          <tr>
            <th>Call stack</th>
            <td id="switch-stack"><xsl:value-of select="$doc/Switches/ZOLT_Stack"/></td>
            <td>
              <xsl:call-template name="control">
                <xsl:with-param name="action" select="'ZOLT_SetZOLT_Stack'"/>
                <xsl:with-param name="label">
                  <xsl:choose><xsl:when test="$doc/Switches/ZOLT_Stack = '1'">Switch off</xsl:when><xsl:otherwise>Switch on</xsl:otherwise></xsl:choose>
                </xsl:with-param>
                <xsl:with-param name="name" select="'ZOLT_Stack'"/>
                <xsl:with-param name="value" select="1 - number($doc/Switches/ZOLT_Stack = '1')"/>
              </xsl:call-template>
            </td>
          </tr>
          <tr>
            <th>File-age checks</th>
            <td id="switch-checkfileage"><xsl:value-of select="$doc/Switches/ZOLT_CheckFileAge"/></td>
            <td>
              <xsl:call-template name="control">
                <xsl:with-param name="action" select="'ZOLT_SetZOLT_CheckfileAge'"/>
                <xsl:with-param name="label">
                  <xsl:choose><xsl:when test="$doc/Switches/ZOLT_CheckFileAge = '1'">Switch off</xsl:when><xsl:otherwise>Switch on</xsl:otherwise></xsl:choose>
                </xsl:with-param>
                <xsl:with-param name="name" select="'ZOLT_CheckFileAge'"/>
                <xsl:with-param name="value" select="1 - number($doc/Switches/ZOLT_CheckFileAge = '1')"/>
              </xsl:call-template>
            </td>
          </tr>
          <tr>
            <th>Modules</th>
            <td colspan="2"><a href="ZOLT_SetNeedToInitialize">Initialize again</a></td>
          </tr>
        </table>

        <h3>Application</h3>
        <table id="application-stats">
          <tr><th>CPU time</th><th>Requests</th><th>Last</th><th>Min</th><th>Max</th><th>Average</th></tr>
          <tr><xsl:call-template name="stats"><xsl:with-param name="node" select="$doc/XMLApplicationStats"/></xsl:call-template></tr>
        </table>

        <xsl:for-each select="$doc/Pools/Pool">
          <xsl:variable name="pool" select="Name"/>
          <h3 class="pool-name">Pool <xsl:value-of select="$pool"/> (<xsl:value-of select="Count"/>)</h3>
          <table class="pool-stats">
            <tr><th>CPU time</th><th>Requests</th><th>Last</th><th>Min</th><th>Max</th><th>Average</th></tr>
            <tr><xsl:call-template name="stats"><xsl:with-param name="node" select="."/></xsl:call-template></tr>
          </table>
          <table class="collections">
            <tr>
              <th>#</th><th>Requests</th><th>Average</th><th>Wait avg</th><th>Thread</th><th>Affinity</th>
              <th>Client</th><th>Path</th><th>Progress</th><th>Elapsed</th><th>Call stack</th><th>State</th><th>Actions</th>
            </tr>
            <xsl:for-each select="XMLCollection">
              <tr>
                <xsl:if test="INUSE = '1'"><xsl:attribute name="class">busy</xsl:attribute></xsl:if>
                <td><xsl:value-of select="Index"/></td>
                <td><xsl:value-of select="RequestCount"/></td>
                <td><xsl:value-of select="AverageTime"/></td>
                <td><xsl:value-of select="WaitAvg"/></td>
                <td><xsl:if test="DispatchThread = '1'">own</xsl:if></td>
                <td><xsl:value-of select="ThreadAffinityMask"/></td>
                <td>
                  <xsl:value-of select="CLIENT_NAME"/>
                  <xsl:if test="CLIENT_KILLED"><span class="killed"><xsl:value-of select="' '"/><xsl:value-of select="CLIENT_KILLED"/></span></xsl:if>
                </td>
                <td><xsl:value-of select="PATH"/></td>
                <td><xsl:if test="Max != ''"><xsl:value-of select="Current"/> / <xsl:value-of select="Max"/></xsl:if></td>
                <td><xsl:value-of select="ELAPSEDTIME"/></td>
                <td><xsl:for-each select="CALLSTACK/LINE"><div><xsl:value-of select="."/></div></xsl:for-each></td>
                <td>
                  <xsl:choose><xsl:when test="ENABLED = 'True'">enabled</xsl:when><xsl:otherwise>disabled</xsl:otherwise></xsl:choose>
                  <xsl:if test="SUSPENDED = 'True'">, suspended</xsl:if>
                  <xsl:if test="KILL = 'True'">, to be removed</xsl:if>
                </td>
                <td>
                  <xsl:if test="INUSE = '1'">
                    <xsl:call-template name="control">
                      <xsl:with-param name="action" select="'ZOLT_KillRequest'"/>
                      <xsl:with-param name="label">Kill request</xsl:with-param>
                      <xsl:with-param name="pool" select="$pool"/>
                      <xsl:with-param name="value" select="Index"/>
                    </xsl:call-template>
                  </xsl:if>
                  <xsl:call-template name="control">
                    <xsl:with-param name="action" select="'ZOLT_SetEnabled'"/>
                    <xsl:with-param name="label"><xsl:choose><xsl:when test="ENABLED = 'True'">Disable</xsl:when><xsl:otherwise>Enable</xsl:otherwise></xsl:choose></xsl:with-param>
                    <xsl:with-param name="pool" select="$pool"/>
                    <xsl:with-param name="name" select="'ModuleIndex'"/>
                    <xsl:with-param name="value" select="Index"/>
                    <xsl:with-param name="extraName" select="'ModuleStatus'"/>
                    <xsl:with-param name="extraValue"><xsl:choose><xsl:when test="ENABLED = 'True'">0</xsl:when><xsl:otherwise>1</xsl:otherwise></xsl:choose></xsl:with-param>
                  </xsl:call-template>
                  <xsl:choose>
                    <xsl:when test="SUSPENDED = 'True'">
                      <xsl:call-template name="control">
                        <xsl:with-param name="action" select="'ZOLT_ResumeModule'"/>
                        <xsl:with-param name="label">Resume</xsl:with-param>
                        <xsl:with-param name="pool" select="$pool"/>
                        <xsl:with-param name="value" select="Index"/>
                      </xsl:call-template>
                    </xsl:when>
                    <xsl:otherwise>
                      <xsl:call-template name="control">
                        <xsl:with-param name="action" select="'ZOLT_SuspendModule'"/>
                        <xsl:with-param name="label">Suspend</xsl:with-param>
                        <xsl:with-param name="pool" select="$pool"/>
                        <xsl:with-param name="value" select="Index"/>
                      </xsl:call-template>
                    </xsl:otherwise>
                  </xsl:choose>
                  <xsl:call-template name="control">
                    <xsl:with-param name="action" select="'ZOLT_KillModule'"/>
                    <xsl:with-param name="label">Remove</xsl:with-param>
                    <xsl:with-param name="pool" select="$pool"/>
                    <xsl:with-param name="value" select="Index"/>
                  </xsl:call-template>
                </td>
              </tr>
            </xsl:for-each>
          </table>
          <xsl:call-template name="control">
            <xsl:with-param name="action" select="'ZOLT_AddNewModule'"/>
            <xsl:with-param name="label">Add a collection</xsl:with-param>
            <xsl:with-param name="pool" select="$pool"/>
            <xsl:with-param name="name" select="''"/>
          </xsl:call-template>

          <h4>Waiting requests (<span class="waiting-count"><xsl:value-of select="WAITINGS/@RowCount"/></span>)</h4>
          <xsl:if test="WAITINGS/WAITING">
            <table class="waitings">
              <tr><th>Request</th><th>Client</th><th>Path</th><th>Waiting</th><th>Max</th><th></th></tr>
              <xsl:for-each select="WAITINGS/WAITING">
                <tr>
                  <td><xsl:value-of select="WAITING_INDEX"/></td>
                  <td><xsl:value-of select="CLIENT_NAME"/><xsl:if test="CLIENT_KILLED"><span class="killed"><xsl:value-of select="' '"/><xsl:value-of select="CLIENT_KILLED"/></span></xsl:if></td>
                  <td><xsl:value-of select="PATH"/></td>
                  <td><xsl:value-of select="CUR_WAITING"/></td>
                  <td><xsl:value-of select="MAX_WAITING"/></td>
                  <td>
                    <xsl:call-template name="control">
                      <xsl:with-param name="action" select="'ZOLT_KillWaitingRequest'"/>
                      <xsl:with-param name="label">Kill</xsl:with-param>
                      <xsl:with-param name="pool" select="$pool"/>
                      <xsl:with-param name="name" select="'WAITING_INDEX'"/>
                      <xsl:with-param name="value" select="WAITING_INDEX"/>
                    </xsl:call-template>
                  </td>
                </tr>
              </xsl:for-each>
            </table>
            <xsl:call-template name="control">
              <xsl:with-param name="action" select="'ZOLT_KillWaitingRequest'"/>
              <xsl:with-param name="label">Kill all waiting requests</xsl:with-param>
              <xsl:with-param name="pool" select="$pool"/>
              <xsl:with-param name="name" select="'KillAll'"/>
              <xsl:with-param name="value" select="'True'"/>
            </xsl:call-template>
          </xsl:if>
        </xsl:for-each>

        <xsl:if test="$doc/Infos">
          <h3>Program</h3>
          <p id="dll-date"><xsl:value-of select="$doc/Infos/DLLDate"/></p>
        </xsl:if>
        <xsl:if test="$doc/Plugins">
          <h3>Plug-ins</h3>
          <table id="plugins">
            <xsl:for-each select="$doc/Plugins/Plugin">
              <tr><td><xsl:value-of select="Name"/></td><td><xsl:value-of select="PluginDate"/></td></tr>
            </xsl:for-each>
          </table>
        </xsl:if>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
